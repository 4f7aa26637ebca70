// A master in this process, with the worker transport installed and two solver
// threads, whose console lines run and are sent on to its workers as standard
// input's are; and the requests that only tests make of the master's workers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/distributed/spot_digest.h"
#include "engine/distributed/worker_data.h"
#include "engine/settings.h"
#include "frontend/output.h"
#include "frontend/state_reset.h"
#include "frontend/text_utils.h"
#include "frontend/workers.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {

class MasterTest : public TreeCommandsTest {
 protected:
  void SetUp() override {
    // As a program starts, like its workers: a setting left by an earlier test would
    // put this master out of step with them.
    ResetCommandState();
    TreeCommandsTest::SetUp();
    InstallWorkerTransport();
    threads_ = engine::GetSolverThreads();
    engine::SetSolverThreads(2);
  }
  void TearDown() override {
    // A test that shortened or lengthened the limit leaves the program's own.
    SetWorkerSilenceLimit(net::kWorkerSilenceLimit);
    DisconnectWorkers();
    engine::SetSolverThreads(threads_);
    TreeCommandsTest::TearDown();
  }

  // A console line: run here, then sent on to the workers; its output.
  static std::string Console(const std::string& line) {
    RunAndForward(TokenizeLine(line));
    return TakeOutput();
  }

 private:
  int threads_ = 0;
};

// The line sent to worker `index` of the master alone (bypassing the master); the
// worker's reply text.
inline std::string SendToWorker(size_t index, const std::string& line) {
  const std::vector<net::RemoteClient*>& workers = WorkerConnections();
  if (index >= workers.size()) {
    ADD_FAILURE() << "no worker " << index;
    return {};
  }
  return workers[index]->Request(line, nullptr).text;
}

// Takes every worker's part of the solution (get_worker_data) into the master's tree:
// each must fit it.
inline void CollectWorkerData() {
  const std::string command = "get_worker_data " + engine::CurrentSpotDigest().Text();
  const std::vector<net::RemoteClient*>& workers = WorkerConnections();
  for (size_t i = 0; i < workers.size(); ++i) {
    const net::Message reply = workers[i]->Request(command, nullptr);
    ASSERT_EQ(reply.text.find("ERROR"), std::string::npos) << workers[i]->Name() << ": " << reply.text;
    ASSERT_FALSE(reply.payload.empty()) << workers[i]->Name();
    engine::ReadWorkerData(static_cast<int32_t>(i), reply.payload);
  }
}

}  // namespace skarvel::frontend
