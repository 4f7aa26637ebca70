#include <gtest/gtest.h>

#include <fstream>

#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/game_tree.h"
#include "engine/node_board.h"
#include "frontend/server_mode.h"
#include "frontend/session.h"
#include "frontend/workers.h"
#include "unit/frontend/command_server_scope.h"
#include "unit/frontend/tree_fixture.h"
#include "unit/net/process_support.h"

namespace skarvel::frontend {
namespace {

class WorkerCommandsTest : public TreeCommandsTest {
 protected:
  void TearDown() override {
    DisconnectWorkers();
    DropMasterSession();
    TreeCommandsTest::TearDown();
  }

 private:
  CommandServerScope server_;  // init_worker is a server's
};

TEST_F(WorkerCommandsTest, ConnectToWorkersChecksItsArguments) {
  const std::string bad = "ERROR: connect_to_workers incorrect or missing argument\n";
  const std::vector<std::vector<std::string>> cases = {
      {"connect_to_workers"},
      {"connect_to_workers", "hostA"},
      {"connect_to_workers", "hostA", "1", "hostB"},
      {"connect_to_workers", "hostA:70000", "1"},
      {"connect_to_workers", "hostA:-1", "1"},
      {"connect_to_workers", "hostA:0", "1"},
      // A host and one port: these would connect elsewhere than typed.
      {"connect_to_workers", "hostA:5252:1", "1"},
      {"connect_to_workers", "hostA:", "1"},
      {"connect_to_workers", ":5252", "1"},
      {"connect_to_workers", "hostA", "0"},
      {"connect_to_workers", "hostA", "-2"},
      {"connect_to_workers", "hostA", "10000.5"},
      {"connect_to_workers", "hostA", "0.0000004"},  // 0.000000 as the workers would read it
  };
  for (const auto& words : cases) EXPECT_EQ(Run(words), bad) << words.size();
  EXPECT_EQ(Run({"connect_to_workers", "hostA", "x"}), "ERROR: Invalid value\n");
  EXPECT_EQ(Run({"connect_to_workers", "hostA:x", "1"}), "ERROR: Invalid value\n");
  // A worker that cannot be reached is named, with the cause.
  const std::string closed = "127.0.0.1:" + std::to_string(skarvel::testing::FreePort());
  EXPECT_EQ(Run({"connect_to_workers", closed, "1"}),
            "ERROR: connect_to_workers can't connect to worker " + closed + " (Connection refused)\n");
  EXPECT_EQ(Run({"connect_to_workers", skarvel::testing::kUnresolvableHost + ":5252", "1"}),
            "ERROR: connect_to_workers can't connect to worker " + skarvel::testing::kUnresolvableHost +
                ":5252 (host not found)\n");
  EXPECT_TRUE(Workers().empty());
  EXPECT_FALSE(engine::HasWorkers());
}

TEST_F(WorkerCommandsTest, InitWorkerMakesAWorkerOfFlopTrees) {
  const std::string bad = "ERROR: init_worker incorrect or missing argument\n";
  EXPECT_EQ(FromMaster({"init_worker", "0"}), bad);
  EXPECT_EQ(FromMaster({"init_worker", "2", "1", "1"}), bad);
  EXPECT_EQ(FromMaster({"init_worker", "-1", "1"}), bad);
  EXPECT_EQ(FromMaster({"init_worker", "0", "0"}), bad);
  EXPECT_EQ(FromMaster({"init_worker", "0", "1", "20000"}), bad);
  EXPECT_FALSE(engine::IsWorker());
  EXPECT_EQ(FromMaster({"init_worker", "1", "1", "2"}), "init_worker ok!\n");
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
  FromMaster({"init_worker", "0", "1"});
  EXPECT_EQ(Run({"traverse_subgames", "0", "0"}), "ERROR: traverse_subgames no tree built since init_worker\n");
  // A worker's requests carry the master's digest.
  EXPECT_EQ(Run({"get_worker_data"}), "ERROR: get_worker_data the request carries no readable spot digest\n");
  EXPECT_EQ(Run({"get_worker_data", engine::CurrentSpotDigest().Text()}),
            "ERROR: get_worker_data no tree built for these workers\n");
}

// A worker serves no request that carries no readable digest of its master's spot
// (the master always sends one), nor one of another spot: the refusal makes the
// worker out of step.
TEST_F(WorkerCommandsTest, WorkerRequestsNeedTheMastersDigest) {
  FromMaster({"init_worker", "0", "1", "1"});
  AddLines({"0 0 0 0 0 0", "0 0 0 0 0 50 50"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  const std::string digest = engine::CurrentSpotDigest().Text();
  engine::SpotDigest other = engine::CurrentSpotDigest();
  other.edits += 1;
  const std::string no_digest = "the request carries no readable spot digest\n";
  const std::string other_spot = "holds another spot than its master (edits differs)\n";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"traverse_subgames", "0", "0"}, no_digest},
      {{"traverse_subgames", "0", "0", digest.substr(0, 40)}, no_digest},
      {{"traverse_subgames", "0", "0", other.Text()}, other_spot},
      {{"get_worker_strategy", "0", "0", "-1", "-1"}, no_digest},
      {{"get_worker_strategy", "0", "0", "-1", "-1", "x" + digest.substr(1)}, no_digest},
      {{"get_worker_strategy", "0", "0", "-1", "-1", other.Text()}, other_spot},
      {{"get_worker_data"}, no_digest},
      {{"get_worker_data", other.Text()}, other_spot},
  };
  for (const Case& c : cases) {
    ReplyPayload().clear();
    const std::string output = Run(c.words);
    EXPECT_EQ(output, "ERROR: " + c.words[0] + " " + c.error) << c.words.size();
    EXPECT_TRUE(engine::IsOutOfStepError(output));
    EXPECT_TRUE(ReplyPayload().empty());
  }
  EXPECT_EQ(engine::game_tree->updates, 0u);
  EXPECT_EQ(Run({"get_worker_data", digest}), "get_worker_data ok!\n");
  EXPECT_EQ(TokenizeLine(Run({"get_worker_strategy", "0", "0", "-1", "-1", digest})).size(),
            static_cast<size_t>(cards::kComboCount));
}

// A worker's share of a tree (an init_worker sent by a master, or by a client that
// then asks) holds its own subgames only and never solves the tree above them:
// queries of the tree are refused, where they would print figures nobody solved;
// its master's lines still run. A tree built before init_worker is set aside.
TEST_F(WorkerCommandsTest, WorkerShareAnswersNoQuery) {
  AddLines({"0 0 0 0 0 0", "0 0 0 0 0 50 50", "0 50 50 50 50 50 50"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  // A whole tree built before is set aside: the master finds none.
  FromMaster({"init_worker", "0", "1", "1"});
  EXPECT_EQ(Run({"is_tree_present"}), "false\n");
  EXPECT_EQ(Run({"calc_results"}), "ERROR: calc_results missing/incorrect tree\n");
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"calc_results"},
           {"show_probs", "r:0"},
           {"show_strategy_pp", "r:0:c:c:Qh"},
           {"calc_ev_pp", "OOP", "r:0"},
           {"calc_line_freq", "r:0:c"},
           {"show_stats"},
           {"explo_partial", "r:0:c:c:Qh"},
       })
    EXPECT_EQ(Run(words), "ERROR: " + words[0] + " not available on a worker\n");
  EXPECT_EQ(Run({"lock_node", "r:0"}), "lock_node ok!\n");
  EXPECT_EQ(Run({"go", "2", "steps", "block"}).find("ERROR"), std::string::npos);
}

// Only a line straight from a master's connection makes a worker of the process: one
// of a script, even a script that a master's line loads, or of start-up (which runs
// its lines as a client's plain lines are run) would leave the process serving
// plain clients as masters.
TEST_F(WorkerCommandsTest, InitWorkerComesOnlyFromAMastersConnection) {
  const std::string refused = "ERROR: init_worker only a master's connection can make this process a worker\n";
  EXPECT_EQ(Run({"init_worker", "0", "1"}), refused);
  skarvel::testing::TempDir dir;
  std::ofstream(dir.File("script")) << "init_worker 0 1\n";
  // A script's lines print as they run.
  ::testing::internal::CaptureStdout();
  Run({"load_script", dir.File("script")});
  FromMaster({"load_script", dir.File("script")});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), refused + refused);
  EXPECT_FALSE(engine::IsWorker());
  EXPECT_EQ(FromMaster({"init_worker", "0", "1"}), "init_worker ok!\n");
  EXPECT_TRUE(engine::IsWorker());
}

// A worker serves its master until the master's connection ends, which a console
// has none of: init_worker is refused there, and the tree stays with its figures.
TEST_F(TreeCommandsTest, InitWorkerOnAConsoleIsRefusedAndKeepsTheTree) {
  ASSERT_EQ(command_server, nullptr);
  AddLines({"0 0 0 0 0 0", "0 50 50 50 50 50 50"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  ASSERT_EQ(Run({"go", "3", "steps", "block"}).find("ERROR"), std::string::npos);
  const std::string results = Run({"calc_results"});
  EXPECT_EQ(Run({"init_worker", "0", "1"}), "ERROR: init_worker only a server (--server) can be a worker\n");
  EXPECT_FALSE(engine::IsWorker());
  EXPECT_EQ(Run({"calc_results"}), results);
}

// get_worker_strategy answers only for this worker's own subgames and checks
// every number; outside a worker it prints nothing.
TEST_F(WorkerCommandsTest, GetWorkerStrategyChecksItsNumbers) {
  EXPECT_EQ(Run({"get_worker_strategy", "0", "0", "-1", "-1"}), "");
  // Worker 0 of weights 1 and 10000 owns only the most expensive subgame.
  FromMaster({"init_worker", "0", "1", "10000"});
  AddLines({"0 0 0 0 0 0", "0 0 0 0 0 50 50", "0 50 50 50 50 50 50"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  const engine::SubgameRegistry& registry = engine::game_tree->registry;
  ASSERT_EQ(registry.worker_subgame_keys[0].size(), 1u);
  const engine::SubgameKey owned = *registry.worker_subgame_keys[0].begin();
  const engine::GameTree& tree = *engine::game_tree;
  // A turn card of the owned turn record, and one of another record.
  int turn_card = -1, other_card = -1;
  for (int card = 0; card < cards::kCardCount; ++card) {
    const auto board = engine::MapNodeBoard(tree, owned.node, card, -1);
    if (!board) continue;
    (board->turn == owned.turn_index ? turn_card : other_card) = card;
  }
  ASSERT_GE(turn_card, 0);
  ASSERT_GE(other_card, 0);
  const std::string root = std::to_string(owned.node);
  // The master's requests end with its digest.
  const std::string digest = engine::CurrentSpotDigest().Text();
  auto ask = [&](std::vector<std::string> words) {
    words.push_back(digest);
    return Run(words);
  };

  const std::string row = ask({"get_worker_strategy", root, "0", std::to_string(turn_card), "-1"});
  EXPECT_EQ(TokenizeLine(row).size(), static_cast<size_t>(cards::kComboCount)) << row;
  EXPECT_EQ(row.back(), '\n');
  const std::string bad = "ERROR: get_worker_strategy incorrect or missing argument\n";
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"get_worker_strategy", "-1", "0", std::to_string(turn_card), "-1"},
           {"get_worker_strategy", std::to_string(tree.nodes.size()), "0", "-1", "-1"},
           {"get_worker_strategy", root, "9", std::to_string(turn_card), "-1"},
           {"get_worker_strategy", root, "0", "-1", "-1"},
           {"get_worker_strategy", root, "0", "60", "-1"},
       })
    EXPECT_EQ(ask(words), bad) << words[1] << " " << words[2] << " " << words[3];
  EXPECT_EQ(ask({"get_worker_strategy", root, "0", std::to_string(other_card), "-1"}),
            "ERROR: get_worker_strategy subgame not on this worker\n");
  EXPECT_EQ(Run({"get_worker_strategy", root, "x", "0", "0"}), "ERROR: Invalid value\n");
}

// Each worker message ends its own line, so that what the master prints next starts
// a line of its own; a heartbeat (an empty notice) prints nothing.
TEST(WorkerMessagesTest, EachEndsItsOwnLine) {
  ::testing::internal::CaptureStdout();
  LogWorkerMessage("init_worker 0 1.000000");
  LogWorkerMessage("");
  LogWorkerMessage("SOLVER: started\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "init_worker 0 1.000000\nSOLVER: started\n");
}

TEST_F(WorkerCommandsTest, CommandsWithoutWorkers) {
  EXPECT_EQ(Run({"ping"}), "ping ok!\n");
  EXPECT_EQ(Run({"spawn", "a", "b"}), "spawn ok!\n");
  // connect connects nothing: it says which command does.
  EXPECT_EQ(Run({"connect", "x"}), "ERROR: connect connects no workers: use connect_to_workers\n");
  EXPECT_EQ(Run({"disconnect"}), "");
  // Without workers nothing is sent and every line runs.
  RunAndForward({"echo", "alone"});
  EXPECT_EQ(TakeOutput(), "alone\n");
}

}  // namespace
}  // namespace skarvel::frontend
