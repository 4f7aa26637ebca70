// A master in this process, with the worker transport installed and two solver
// threads, whose console lines are sent on to its workers as standard input's are.
#pragma once

#include <string>

#include "engine/settings.h"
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
    DisconnectWorkers();
    engine::SetSolverThreads(threads_);
    TreeCommandsTest::TearDown();
  }

  // A console line: sent on to the workers, then run here; its output.
  static std::string Console(const std::string& line) {
    ForwardAndRun(TokenizeLine(line));
    return TakeOutput();
  }

 private:
  int threads_ = 0;
};

}  // namespace skarvel::frontend
