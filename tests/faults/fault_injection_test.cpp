// Failures on purpose: every large allocation of build_tree, go (on one thread and
// on a team), set_compression, load_tree, calc_ev and a worker pass is made to fail
// in turn, and every file write of dump_tree. Each failure must end in an error line
// and let the next command work; a refused build or compression change leaves the tree,
// its results and the settings as they were; a solve or worker pass that fails
// part-way counts no iteration and changes no setting (the regret updates it made
// before the failure stay, as when a solve is stopped). The sanitizer build runs
// these tests with the leak checker on: nothing a failure took stays allocated.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/distributed/worker_data.h"
#include "engine/game_tree.h"
#include "engine/query/query_support.h"
#include "engine/solver_pass.h"
#include "engine/traverse/pass_runner.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/subgame_queue.h"
#include "engine/traverse/team_region.h"
#include "eval/fault_injection.h"
#include "eval/float_buffer.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/state_reset.h"
#include "frontend/text_utils.h"
#include "frontend/variables.h"
#include "frontend/workers.h"
#include "storage/io/binary_writer.h"
#include "storage/io/payload_compression.h"
#include "support/tree_file_writer.h"
#include "unit/frontend/command_server_scope.h"
#include "unit/frontend/frontend_fixture.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using eval::FaultKind;

std::string RangeLine(const char* player, std::initializer_list<int> hands) {
  std::vector<char> weights(cards::kComboCount, '0');
  for (int h : hands) weights[h] = '1';
  std::string line = std::string("set_range ") + player;
  for (char w : weights) {
    line += ' ';
    line += w;
  }
  return line;
}

std::string NamedRange(const char* player, std::initializer_list<std::string> combos) {
  std::string line = std::string("set_range ") + player;
  for (int h = 0; h < cards::kComboCount; ++h) {
    const std::string name(cards::combo_names[h]);
    const std::string swapped = name.substr(2, 2) + name.substr(0, 2);
    bool chosen = false;
    for (const std::string& combo : combos) chosen |= combo == name || combo == swapped;
    line += chosen ? " 1" : " 0";
  }
  return line;
}

class FaultInjectionTest : public FrontEndTest {
 protected:
  static void SetUpTestSuite() {
    cards::InitComboTables();
    ASSERT_TRUE(cards::InitEvalTables());
  }
  void SetUp() override {
    FrontEndTest::SetUp();
    ResetCommandState();
  }
  void TearDown() override {
    eval::DisarmFaults();
    ResetCommandState();
    FrontEndTest::TearDown();
  }

  static std::string Line(const std::string& line) { return Run(TokenizeLine(line)); }

  static void Lines(std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) {
      const std::string output = Line(line);
      ASSERT_EQ(output.find("ERROR"), std::string::npos) << line << ": " << output;
    }
  }

  enum Spot { kRiver, kTurn, kFlop, kTinyFlop };

  static void Situation(Spot spot) {
    Lines({"set_threads 1", "set_pot 0 0 100", "set_isomorphism 0 0"});
    if (spot == kTinyFlop) {
      // A short deck and one line: few turn and river subtrees.
      Lines({"set_low_card 6", NamedRange("OOP", {"AsAc"}), NamedRange("IP", {"KhKd"}), "set_board Td 9d Jh",
             "add_line 0 0 0 0 0 0"});
      return;
    }
    if (spot == kFlop) {
      Lines({RangeLine("OOP", {132, 149, 167, 186, 206, 227, 249, 272}),
             RangeLine("IP", {14, 19, 20, 25, 26, 27, 292, 317}), "set_board Td 9d 6h", "add_line 0 0 0 0 0 0",
             "add_line 0 0 0 0 20 20"});
      return;
    }
    Lines({RangeLine("OOP", {132, 149, 167, 186, 206, 227, 249, 272, 296, 321}),
           RangeLine("IP", {14, 19, 20, 25, 26, 27, 292, 317, 343, 370})});
    if (spot == kTurn)
      Lines({"set_board Td 9d 6h Qc", "add_line 0 0 0 0", "add_line 0 0 30 30", "add_line 30 30 30 30"});
    else
      Lines({"set_board Td 9d 6h Qc 3s", "add_line 0 0", "add_line 0 50 50", "add_line 50 50"});
  }

  // What a failed command must not change: the node display, the strategies, the
  // results and their variables, the lines, the settings reports.
  static std::string Snapshot() {
    std::string text;
    for (const char* line : {"show_node r:0", "show_children r:0", "show_strategy r:0", "show_all_lines",
                             "show_tree_params", "get_actual_compression", "show_effective_stack",
                             "is_tree_present", "node_count"})
      text += Line(line);
    text += Line("calc_results");
    for (const char* name : {"solver_ev_oop", "solver_ev_ip", "solver_exploitability", "solver_iterations"})
      text += std::string(name) + "=" + GetVariable(name) + "\n";
    return text;
  }

  // What a failed solve must not change: the tree's shape, lines, settings, and the
  // iterations done.
  static std::string RunSnapshot() {
    std::string text;
    for (const char* line : {"show_node r:0", "show_children r:0", "show_all_lines", "show_tree_params",
                             "get_actual_compression", "is_tree_present"})
      text += Line(line);
    text += "iterations " + std::to_string(engine::game_tree ? engine::game_tree->iterations : -1) + "\n";
    return text;
  }

  // Runs `command` with the k-th operation of `kind` failing, for k = 1, 2, ... until a
  // run meets fewer than k: every failing run ends with an error line and leaves
  // `snapshot` as it was, the last run succeeds. Returns the failures made.
  static int FailEachInTurn(FaultKind kind, const std::string& command,
                            const std::function<std::string()>& snapshot = Snapshot,
                            const std::function<void()>& before_each = [] {}) {
    int failures = 0;
    for (int64_t k = 1;; ++k) {
      before_each();
      const std::string before = snapshot();
      eval::ArmFault(kind, k);
      const std::string output = Line(command);
      const bool fired = eval::FaultFired();
      eval::DisarmFaults();
      if (!fired) {
        EXPECT_EQ(output.find("ERROR"), std::string::npos) << command << " without a failure: " << output;
        std::printf("[ faults   ] %s: %d\n", command.c_str(), failures);
        return failures;
      }
      ++failures;
      EXPECT_NE(output.find("ERROR: "), std::string::npos) << command << ", failure " << k << ": " << output;
      EXPECT_EQ(snapshot(), before) << command << ", failure " << k << " changed the state";
      if (HasFailure()) return failures;
    }
  }
};

TEST_F(FaultInjectionTest, BuildTreeKeepsThePreviousTree) {
  Situation(kTurn);
  Lines({"build_tree", "go 3 steps block"});
  Lines({"add_line 0 0 60 60"});
  EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, "build_tree"), 0);
  EXPECT_NE(Line("show_all_lines").find("60"), std::string::npos);
  Lines({"go 2 steps block", "calc_results"});
}

TEST_F(FaultInjectionTest, GoOnRiverTurnAndCodedFlopTrees) {
  for (Spot spot : {kRiver, kTurn, kFlop}) {
    ResetCommandState();
    Situation(spot);
    if (spot == kFlop) Lines({"set_compression medium"});
    Lines({"build_tree", "go 1 steps block"});
    EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, "go 1 steps block", RunSnapshot), 0) << spot;
    Lines({"go 1 steps block", "calc_results"});
  }
}

// A solve on a team of threads whose float-buffer pools are made afresh: a pool that
// cannot be made on one of the team's threads, inside a parallel region, must reach
// the pass as its error.
TEST_F(FaultInjectionTest, GoOnATeamOfThreads) {
  Situation(kTurn);
  Lines({"set_threads 3", "build_tree", "go 1 steps block"});
  // Every go with its whole team (late threads may have lowered the limit to one)
  // and every thread without a pool of the tree's size.
  const auto fresh_team = [] {
    engine::ResetTeamLimit();
    eval::ReleaseThreadPools();
  };
  EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, "go 1 steps block", RunSnapshot, fresh_team), 0);
  Lines({"go 1 steps block", "calc_results"});
}

// An EV pass that cannot start (here: the command thread's pool of the tree's size
// cannot be made) leaves no EV target behind: it would name a target that is gone.
TEST_F(FaultInjectionTest, NodeValuesLeaveNoTargetBehind) {
  Situation(kTurn);
  Lines({"build_tree", "go 2 steps block", "calc_results"});
  const auto snapshot = [] {
    const std::string text = Snapshot() + (engine::game_tree->ev_target != nullptr ? "EV target left\n" : "");
    // The snapshot's queries leave the thread a pool of the tree's size: one of
    // another size makes the command's pass make its own.
    eval::EnsureThreadPool(1);
    return text;
  };
  EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, "calc_ev OOP r:0:c", snapshot), 0);
  Lines({"calc_ev IP r:0:c"});
}

// A pass ends (its runner empties the subgame queue) without allocating, whether its
// phases ended or threw: an allocation failing there would end the process.
TEST_F(FaultInjectionTest, PassEndsWithoutAllocating) {
  Situation(kTurn);
  Lines({"build_tree"});
  engine::GameTree& tree = *engine::game_tree;
  std::lock_guard lock(engine::solver_mutex);
  for (bool throws : {false, true}) {
    try {
      engine::PassRunner pass(tree, {engine::kUpdatePass, 0, nullptr});
      pass.RunSubgamePhase([&] {
        // More records than any pass has queued so far, in one deal and none.
        engine::SubgameQueue& queue = engine::CurrentSubgameQueue();
        engine::DealBuffers& deal = queue.AddDeal();
        deal.record_count = 3000;
        for (int k = 0; k < 4000; ++k) queue.AddRecord(&tree, &tree.nodes[0], -1, -1, k < 3000 ? &deal : nullptr);
        eval::ArmFault(FaultKind::kLargeAllocation, 1);
        if (throws) throw std::runtime_error("a subgame failed");
      });
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(throws);
    }
    EXPECT_FALSE(eval::FaultFired()) << throws;
    eval::DisarmFaults();
    EXPECT_TRUE(engine::CurrentSubgameQueue().empty());
  }
}

TEST_F(FaultInjectionTest, SetCompressionKeepsTheStorages) {
  Situation(kFlop);
  Lines({"set_compression none", "build_tree", "go 2 steps block"});
  // "auto" first counts the storages without compression: beside the tree's own.
  for (const char* level : {"fast", "medium", "low", "none", "auto"}) {
    EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, std::string("set_compression ") + level), 0) << level;
    Lines({"go 1 steps block"});
  }
}

// A tree file of another situation: every failure of its load leaves the previous,
// solved tree as it was; then the load succeeds.
TEST_F(FaultInjectionTest, LoadTreeKeepsThePreviousTree) {
  skarvel::testing::TempDir dir;
  for (Spot spot : {kTurn, kTinyFlop}) {
    ResetCommandState();
    Situation(spot);
    if (spot == kTinyFlop) Lines({"set_compression medium"});
    Lines({"build_tree", "go 3 steps block"});
    const std::vector<uint8_t> bytes = skarvel::testing::WriteTreeFile({.version = 11});
    const std::string path = dir.File("tree" + std::to_string(spot));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ResetCommandState();
    Situation(kRiver);
    Lines({"build_tree", "go 3 steps block", "add_info_line previous"});
    EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, "load_tree " + path), 0) << spot;
    Lines({"go 1 steps block", "calc_results"});
  }
}

// An edit of coded river storages whose writing back fails as they close ends with
// an error line of its own, and leaves nothing that a pass on the next tree would
// report as its failure. Every tree is new, so that its storages grow as they close.
TEST_F(FaultInjectionTest, AFailedCloseEndsTheEditItHappenedIn) {
  Situation(kTinyFlop);
  Lines({"set_compression medium"});
  std::string set_strategy = "set_strategy r:0:c:c:Qh:c:c:Ks 0";
  for (int h = 0; h < cards::kComboCount; ++h) set_strategy += " 1";
  int failures = 0;
  for (int64_t k = 1;; ++k) {
    Lines({"build_tree"});
    std::vector<std::string> words = TokenizeLine(set_strategy);  // the words are moved in: no allocation counts
    eval::ArmFault(FaultKind::kLargeAllocation, k);
    DispatchCommand(std::move(words));
    const std::string output = TakeOutput();
    const bool fired = eval::FaultFired();
    eval::DisarmFaults();
    if (!fired) {
      EXPECT_EQ(output, "set_strategy ok!\n");
      break;
    }
    ++failures;
    EXPECT_NE(output.find("ERROR: set_strategy "), std::string::npos) << "failure " << k << ": " << output;
    Lines({"build_tree", "go 1 steps block"});
    if (HasFailure()) break;
  }
  EXPECT_GT(failures, 0);
}

// A query (or edit) with a river subtree open reports only its own closes: a close
// of another operation that fails meanwhile, on another turn card of the same tree,
// is that operation's failure alone. A pass's failed close ends the pass and no
// query; an edit's ends the edit and neither a query nor a pass. Every tree is new,
// so that its storages grow as they close.
TEST_F(FaultInjectionTest, AFailedCloseIsReportedByItsOwnOperationOnly) {
  Situation(kTinyFlop);
  Lines({"set_compression medium"});
  for (const bool by_pass : {true, false}) {
    SCOPED_TRACE(by_pass ? "a pass's close fails" : "an edit's close fails");
    int failures = 0;
    for (int64_t k = 1;; ++k) {
      Lines({"build_tree"});
      engine::GameTree& tree = *engine::game_tree;
      ASSERT_NE(tree.compression_level, 0);
      ASSERT_GE(tree.board_tables->turns.size(), 2u);
      int32_t river_node = -1;
      for (int32_t n = 0; n < static_cast<int32_t>(tree.nodes.size()) && river_node < 0; ++n)
        if (tree.nodes[n].IsDecision() && tree.nodes[n].street == 3) river_node = n;
      ASSERT_GE(river_node, 0);
      engine::GameNode& node = tree.nodes[river_node];
      engine::GameNode& river_root = engine::RiverRootAbove(node);

      std::lock_guard lock(engine::solver_mutex);
      ASSERT_TRUE(engine::AllocateStorageLocked(tree));
      engine::NodeSubtreeScope query(tree, node, 0, false);
      const engine::RiverCloseCheck pass(tree);
      bool failed = false;
      eval::ArmFault(FaultKind::kLargeAllocation, k);
      try {
        if (by_pass) {
          // A pass's close of turn card 1 with everything written back.
          engine::RiverStoragesOpen open(tree, river_root, 1, true, true);
        } else {
          engine::NodeSubtreeScope edit(tree, node, 1, true);
          failed = true;  // past the open: from here on a failure is the close's
          edit.Close();
          failed = false;
        }
      } catch (const std::exception&) {
      }
      const bool fired = eval::FaultFired();
      eval::DisarmFaults();
      if (!fired) break;
      bool pass_failed = false;
      try {
        pass.ThrowIfFailed();
      } catch (const std::runtime_error&) {
        pass_failed = true;
      }
      if (by_pass) {
        failed = pass_failed;
      } else {
        EXPECT_FALSE(pass_failed) << "failure " << k << ": the pass took the edit's failed close";
      }
      failures += failed ? 1 : 0;
      EXPECT_NO_THROW(query.Close()) << "failure " << k << ": the query took another's failed close";
      if (HasFailure()) break;
    }
    std::printf("[ faults   ] closes failed: %d\n", failures);
    EXPECT_GT(failures, 0) << "no close failed";
  }
  Lines({"build_tree", "go 1 steps block"});
}

// A dump that cannot be written whole leaves no temporary file and keeps the file the
// path held; the next dump writes it.
TEST_F(FaultInjectionTest, DumpTreeWritesWholeFilesOnly) {
  skarvel::testing::TempDir dir;
  const std::string path = dir.File("dump");
  Situation(kTurn);
  Lines({"build_tree", "dump_tree " + path});
  const std::string first = skarvel::testing::FileText(path);
  ASSERT_FALSE(first.empty());
  Lines({"set_pot 0 0 80", "build_tree"});
  const int failures = FailEachInTurn(FaultKind::kFileWrite, "dump_tree " + path, [&] {
    std::string state = skarvel::testing::FileText(path);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      state += " " + entry.path().filename().string();
    return state;
  });
  EXPECT_GT(failures, 1);
  const std::string second = skarvel::testing::FileText(path);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), first.size());
}

// A worker of two with a flop tree; requests name every split root.
class WorkerFaultTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    Situation(kFlop);
    // As a master's connection sends it, the only source of an init_worker.
    DispatchMasterLine({"init_worker", "0", "1", "1"});
    ASSERT_EQ(TakeOutput(), "init_worker ok!\n");
    Lines({"build_tree", "go"});
  }
  CommandServerScope server_;  // init_worker is a server's

  static net::Bytes Request(uint32_t seed) {
    const engine::GameTree& tree = *engine::game_tree;
    const int16_t hands = static_cast<int16_t>(tree.board_tables->hands.size());
    std::mt19937 random(seed);
    storage::MemoryWriter writer;
    for (int32_t node = 0; node < static_cast<int32_t>(tree.nodes.size()); ++node) {
      if (!engine::IsSubgameRoot(tree, node)) continue;
      writer.WriteValue<int32_t>(node);
      writer.WriteValue<int16_t>(hands);
      for (int16_t h = 0; h < hands; ++h) writer.WriteValue<uint16_t>(static_cast<uint16_t>(random() & 0x7FFF));
    }
    writer.WriteValue<int32_t>(-1);
    return storage::CompressBytes(writer.TakeBytes());
  }

  // The command of a master's request, ended by the master's digest (the worker's own).
  static std::string WithDigest(const std::string& command) {
    return command + " " + engine::CurrentSpotDigest().Text();
  }

  static std::string WorkerSnapshot() {
    return Line("show_node r:0") + Line("show_tree_params") + "iterations " +
           std::to_string(engine::game_tree->iterations) + "\n";
  }
};

TEST_F(WorkerFaultTest, WorkerPassChangesNothingWhenItFails) {
  // One pass first, so that the failing passes meet solved data.
  RequestPayload() = Request(1);
  Lines({WithDigest("traverse_subgames 0 1")});
  const net::Bytes request = Request(2);
  // A failed pass changes nothing, the digest neither.
  EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, WithDigest("traverse_subgames 0 0"), WorkerSnapshot,
                           [&] { RequestPayload() = request; }),
            0);
  RequestPayload() = Request(3);
  Lines({WithDigest("traverse_subgames 0 1")});
  Lines({WithDigest("get_worker_data")});
}

// On coded river storages a worker pass's writes can fail as the storages close:
// that pass answers with an error, not with its values. Each pass meets a new tree,
// whose storages grow as they close.
TEST_F(WorkerFaultTest, AFailedCloseEndsTheWorkerPassItHappenedIn) {
  Lines({"set_compression medium", "build_tree", "go"});
  ASSERT_NE(engine::game_tree->compression_level, 0);
  // Each new tree is the same spot, with the same digest.
  EXPECT_GT(FailEachInTurn(FaultKind::kLargeAllocation, WithDigest("traverse_subgames 0 1"), WorkerSnapshot,
                           [] {
                             Lines({"build_tree", "go"});
                             RequestPayload() = Request(4);
                           }),
            0);
}

}  // namespace
}  // namespace skarvel::frontend

namespace skarvel::frontend {
namespace {

// A master in this process with a worker program: the request of a pass that cannot
// be written ends the solve with an error naming the worker, counts no iteration,
// and the master goes on (here with a fresh connection).
class MasterWriteFaultTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    InstallWorkerTransport();
  }

  // A console line: run here, then sent on to the workers; its output.
  static std::string Console(const std::string& line) {
    RunAndForward(TokenizeLine(line));
    return TakeOutput();
  }
};

TEST_F(MasterWriteFaultTest, UnsentRequestEndsTheSolveOnly) {
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  ASSERT_FALSE(programs.empty());
  auto worker = skarvel::testing::StartServer(programs[0], {"--cmd", "set_threads 1"});
  ASSERT_TRUE(worker);
  const std::string connect = "connect_to_workers " + worker->Name() + " 1";
  ASSERT_EQ(Line(connect), "connect_to_workers ok!\n");
  // The spot's lines: a worker whose master left (a connection closed) holds its
  // start-up state, so they go again after a reconnect.
  const std::vector<std::string> spot = {"set_threads 1",
                                         "set_pot 0 0 100",
                                         "set_isomorphism 0 0",
                                         "set_board Td 9d 6h",
                                         "clear_lines",
                                         "add_line 0 0 0 0 0 0",
                                         "add_line 0 0 0 0 20 20",
                                         RangeLine("OOP", {132, 149, 167, 186, 206, 227, 249, 272}),
                                         RangeLine("IP", {14, 19, 20, 25, 26, 27, 292, 317})};
  for (const std::string& line : spot) ASSERT_EQ(Console(line).find("ERROR"), std::string::npos) << line;
  ASSERT_EQ(Console("build_tree"), "build_tree ok!\n");
  ASSERT_NE(Console("go 1 steps block").find("go ok!"), std::string::npos);
  const std::string before = RunSnapshot();

  eval::ArmFault(FaultKind::kSocketWrite, 1);
  const std::string failed = Console("go 1 steps block");
  EXPECT_TRUE(eval::FaultFired());
  eval::DisarmFaults();
  EXPECT_NE(failed.find("ERROR: go worker " + worker->Name()), std::string::npos) << failed;
  EXPECT_EQ(RunSnapshot(), before);

  // Connected again, the master sends the spot, builds and solves with its worker.
  ASSERT_EQ(Line(connect), "connect_to_workers ok!\n");
  for (const std::string& line : spot) ASSERT_EQ(Console(line).find("ERROR"), std::string::npos) << line;
  ASSERT_EQ(Console("build_tree"), "build_tree ok!\n");
  EXPECT_NE(Console("go 2 steps block").find("go ok!"), std::string::npos);
  Lines({"calc_results"});
  DisconnectWorkers();
}

// A worker of the list named again in a new one, whose new place cannot be written to
// it once the new worker has accepted its own: the worker is a loss of the old list,
// told once by the line, which drops it and deals the rest of the old list their
// places again. The new worker is let go, and the master solves on with the rest once
// the tree is built again.
TEST_F(MasterWriteFaultTest, AKeptWorkerThatFailsItsNewPlaceIsALossOfTheOldList) {
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  ASSERT_FALSE(programs.empty());
  std::vector<std::unique_ptr<skarvel::testing::ServerProcess>> workers;
  for (int i = 0; i < 3; ++i) {
    workers.push_back(skarvel::testing::StartServer(programs[0], {"--cmd", "set_threads 1"}));
    ASSERT_TRUE(workers.back());
  }
  const std::string kept = workers[0]->Name(), other = workers[1]->Name(), fresh = workers[2]->Name();
  ASSERT_EQ(Line("connect_to_workers " + kept + " 1 " + other + " 1"), "connect_to_workers ok!\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot())
    ASSERT_EQ(Console(line).find("ERROR"), std::string::npos) << line;
  ASSERT_EQ(Console("build_tree"), "build_tree ok!\n");
  ASSERT_NE(Console("go 1 steps block").find("go ok!"), std::string::npos);

  // The first three writes: the kept worker's ping, the new worker's place and the
  // ping of the old list's other worker.
  eval::ArmFault(FaultKind::kSocketWrite, 4);
  EXPECT_EQ(Console("connect_to_workers " + kept + " 1 " + fresh + " 1"),
            "ERROR: connect_to_workers worker " + kept + " disconnected\n");
  EXPECT_TRUE(eval::FaultFired());
  eval::DisarmFaults();
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_EQ(WorkerConnections()[0]->Name(), other);
  EXPECT_EQ(skarvel::testing::RunOnServer(workers[2]->port, "is_ready"), "is_ready ok!\n");
  EXPECT_EQ(Console("go 1 steps block"),
            "ERROR: go tree built or loaded before a worker was lost: build or load it again\n");
  ASSERT_EQ(Console("build_tree"), "build_tree ok!\n");
  EXPECT_NE(Console("go 2 steps block").find("go ok!"), std::string::npos);
  Lines({"calc_results"});
  DisconnectWorkers();
}

}  // namespace
}  // namespace skarvel::frontend
