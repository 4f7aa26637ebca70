#include <gtest/gtest.h>

#include "engine/subgame_registry.h"
#include "frontend/server_mode.h"
#include "frontend/workers.h"
#include "unit/frontend/tree_fixture.h"
#include "unit/net/process_support.h"

namespace skarvel::frontend {
namespace {

class WorkerCommandsTest : public TreeCommandsTest {
 protected:
  void TearDown() override {
    DisconnectWorkers();
    engine::ResetWorkerIdentity();
    TreeCommandsTest::TearDown();
  }
};

TEST_F(WorkerCommandsTest, ConnectToWorkersChecksItsArguments) {
  const std::string bad = "ERROR: connect_to_workers incorrect or missing argument\n";
  const std::vector<std::vector<std::string>> cases = {
      {"connect_to_workers"},
      {"connect_to_workers", "hostA"},
      {"connect_to_workers", "hostA", "1", "hostB"},
      {"connect_to_workers", "hostA:70000", "1"},
      {"connect_to_workers", "hostA:-1", "1"},
      {"connect_to_workers", "hostA", "0"},
      {"connect_to_workers", "hostA", "-2"},
      {"connect_to_workers", "hostA", "10000.5"},
      {"connect_to_workers", "hostA", "0.0000004"},  // 0.000000 as the workers would read it
  };
  for (const auto& words : cases) EXPECT_EQ(Run(words), bad) << words.size();
  EXPECT_EQ(Run({"connect_to_workers", "hostA", "x"}), "ERROR: Invalid value\n");
  const uint16_t closed = skarvel::testing::FreePort();
  EXPECT_EQ(Run({"connect_to_workers", "127.0.0.1:" + std::to_string(closed), "1"}),
            "ERROR: connect_to_workers can't connect\n");
  EXPECT_TRUE(Workers().empty());
  EXPECT_FALSE(engine::HasWorkers());
}

TEST_F(WorkerCommandsTest, InitWorkerMakesAWorkerOfFlopTrees) {
  const std::string bad = "ERROR: init_worker incorrect or missing argument\n";
  EXPECT_EQ(Run({"init_worker", "0"}), bad);
  EXPECT_EQ(Run({"init_worker", "2", "1", "1"}), bad);
  EXPECT_EQ(Run({"init_worker", "-1", "1"}), bad);
  EXPECT_EQ(Run({"init_worker", "0", "0"}), bad);
  EXPECT_EQ(Run({"init_worker", "0", "1", "20000"}), bad);
  EXPECT_FALSE(engine::IsWorker());
  EXPECT_EQ(Run({"init_worker", "1", "1", "2"}), "init_worker ok!\n");
  EXPECT_TRUE(engine::IsWorker());
  EXPECT_EQ(engine::WorkerIndex(), 1);
  EXPECT_EQ(Run({"connect_to_workers", "hostA", "1"}), "ERROR: connect_to_workers a worker can't have workers\n");
  // A worker solves flop trees only, as its master does.
  Run({"set_board", "Td", "9d", "6h", "2c"});
  AddLines({"0 0 0 0"});
  EXPECT_EQ(Run({"build_tree"}), "ERROR: build_tree only flop trees supported\n");
}

TEST_F(WorkerCommandsTest, WorkerSideCommandsOutsideAWorker) {
  EXPECT_EQ(Run({"traverse_subgames", "2", "0"}), "ERROR: traverse_subgames incorrect or missing argument\n");
  EXPECT_EQ(Run({"traverse_subgames", "0", "-1"}), "ERROR: traverse_subgames incorrect or missing argument\n");
  EXPECT_EQ(Run({"traverse_subgames", "0", "0"}), "ERROR: traverse_subgames this process is no worker\n");
  ReplyPayload().clear();
  EXPECT_EQ(Run({"get_worker_data"}), "get_worker_data ok!\n");
  EXPECT_TRUE(ReplyPayload().empty());
  Run({"init_worker", "0", "1"});
  EXPECT_EQ(Run({"traverse_subgames", "0", "0"}), "ERROR: traverse_subgames no tree built since init_worker\n");
  EXPECT_EQ(Run({"get_worker_data"}), "ERROR: get_worker_data no tree built for these workers\n");
}

TEST_F(WorkerCommandsTest, CommandsWithoutWorkers) {
  EXPECT_EQ(Run({"ping"}), "ping ok!\n");
  EXPECT_EQ(Run({"spawn", "a", "b"}), "spawn ok!\n");
  EXPECT_EQ(Run({"connect", "x"}), "connect ok!\n");
  EXPECT_EQ(Run({"disconnect"}), "");
  // Without workers nothing is sent and every line runs.
  EXPECT_TRUE(ForwardToWorkers("build_tree", {"build_tree"}));
}

}  // namespace
}  // namespace skarvel::frontend
