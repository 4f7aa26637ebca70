// A master in this process solving with worker programs, against the same solve
// without workers: the workers must not change what is computed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "engine/distributed/remote_subgames.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "engine/solver_results.h"
#include "frontend/node_path.h"
#include "frontend/node_queries.h"
#include "frontend/text_utils.h"
#include "frontend/workers.h"
#include "unit/frontend/master_fixture.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartServer;

constexpr int kSteps = 8;

class DistributedSolveTest : public MasterTest {
 protected:
  void TearDown() override {
    engine::SetLocalReachQuantization(false);
    MasterTest::TearDown();
  }

  // Workers that outlive a master's reconnection (no --exit), with one thread.
  static std::unique_ptr<ServerProcess> Worker(const std::string& program) {
    return StartServer(program, {"--cmd", "set_threads 1"});
  }

  // Connects to the workers with the weights (none: solves alone), builds the spot
  // and solves it; the results of the last iteration.
  static engine::SolverStats Solve(const std::vector<const ServerProcess*>& workers,
                                   const std::vector<const char*>& weights, int steps = kSteps) {
    if (!workers.empty()) {
      std::string line = "connect_to_workers";
      for (size_t i = 0; i < workers.size(); ++i) line += " " + workers[i]->Name() + " " + weights[i];
      EXPECT_EQ(Run(TokenizeLine(line)), "connect_to_workers ok!\n");
    }
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) {
      const std::string output = Console(line);
      EXPECT_EQ(output.find("ERROR"), std::string::npos) << line.substr(0, 30) << ": " << output;
    }
    EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
    const std::string go = Console("go " + std::to_string(steps) + " steps block");
    EXPECT_NE(go.find("go ok!"), std::string::npos) << go;
    engine::SolverStats results;
    EXPECT_TRUE(engine::ComputeResults(results));
    return results;
  }

  static void ExpectIdentical(const engine::SolverStats& a, const engine::SolverStats& b) {
    EXPECT_EQ(a.value[0], b.value[0]);
    EXPECT_EQ(a.value[1], b.value[1]);
    EXPECT_EQ(a.best_response[0], b.best_response[0]);
    EXPECT_EQ(a.best_response[1], b.best_response[1]);
    EXPECT_EQ(a.exploitability, b.exploitability);
  }

  // Within tolerance (chips; the pot is 100).
  static void ExpectNear(const engine::SolverStats& a, const engine::SolverStats& b, double tolerance) {
    EXPECT_NEAR(a.value[0], b.value[0], tolerance);
    EXPECT_NEAR(a.value[1], b.value[1], tolerance);
    EXPECT_NEAR(a.best_response[0], b.best_response[0], tolerance);
    EXPECT_NEAR(a.best_response[1], b.best_response[1], tolerance);
    EXPECT_NEAR(a.exploitability, b.exploitability, tolerance);
  }

  // Every action's strategy rows (1326 values each) at the node of a path.
  static std::vector<std::vector<double>> Strategies(const std::string& path) {
    const NodeRef ref = ParseNodePath(path);
    std::vector<std::vector<double>> rows;
    for (size_t a = 0; a < ref.node->children.size(); ++a) rows.push_back(NodeStrategy(ref, static_cast<int>(a)));
    return rows;
  }

  // solve_all_splits turns, then rivers, on the solved tree; the results after each.
  static std::vector<engine::SolverStats> SolveAllSplits() {
    std::vector<engine::SolverStats> results;
    for (const char* street : {"turns", "rivers"}) {
      EXPECT_EQ(Console(std::string("solve_all_splits ") + street), "solve_all_splits ok!\n");
      EXPECT_TRUE(engine::ComputeResults(results.emplace_back()));
    }
    // The solve goes on from there.
    const std::string go = Console("go 3 steps block");
    EXPECT_NE(go.find("go ok!"), std::string::npos) << go;
    EXPECT_TRUE(engine::ComputeResults(results.emplace_back()));
    return results;
  }
};

// A worker played by the test: it takes every line, and answers every pass with
// the error a worker gives for a tree it does not have.
class RefusingWorker {
 public:
  RefusingWorker()
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        name_("127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port())),
        thread_([this] { Serve(); }) {}
  const std::string& Name() const { return name_; }
  // Waits for the master to close the connection (within the bound).
  void Join() { thread_.Join(); }

 private:
  void Serve() {
    net::Socket socket(io_);
    acceptor_.accept(socket);
    for (;;) {
      const net::testing::Frame frame = net::testing::ReadFrame(socket, skarvel::testing::kReplyMilliseconds);
      if (!frame.read) return;
      const bool pass = frame.text.starts_with("traverse_subgames");
      net::WriteTextMessage(socket, net::MSG_REPLY, pass ? std::string(kRefusal) : std::string());
    }
  }
  static constexpr const char* kRefusal = "ERROR: traverse_subgames no tree built since init_worker\n";

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string name_;
  net::testing::TestThread thread_;
};

// A worker whose reply to a pass is an error fails the master's pass with it.
TEST_F(DistributedSolveTest, WorkerErrorFailsThePass) {
  RefusingWorker fake;
  const std::string& name = fake.Name();
  EXPECT_EQ(Run({"connect_to_workers", name, "1"}), "connect_to_workers ok!\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) Console(line);
  EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
  const std::string go = Console("go 2 steps block");
  EXPECT_NE(go.find("ERROR: go worker " + name + " failed: traverse_subgames no tree built since init_worker\n"),
            std::string::npos)
      << go;
  DisconnectWorkers();
  fake.Join();
}

// Every worker that fails a pass is named and dropped by the line that solved: a
// master whose workers all hold another spot (another master used them in between)
// gets rid of them with one solve, not one solve per worker, and the next line
// prints only its own output.
TEST_F(DistributedSolveTest, EveryWorkerThatFailsAPassIsDropped) {
  RefusingWorker first, second, third;
  EXPECT_EQ(Run({"connect_to_workers", first.Name(), "1", second.Name(), "1", third.Name(), "1"}),
            "connect_to_workers ok!\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) Console(line);
  EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
  const std::string go = Console("go 2 steps block");
  EXPECT_NE(go.find("ERROR: go worker " + first.Name() + " failed: "), std::string::npos) << go;
  for (const RefusingWorker* worker : {&second, &third})
    EXPECT_NE(go.find("ERROR: go worker " + worker->Name() + " is out of step (it failed: traverse_subgames"),
              std::string::npos)
        << go;
  EXPECT_TRUE(Workers().empty());
  EXPECT_EQ(Console("echo next"), "next\n");
  // The next tree is this process's alone, and solves.
  EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
  const std::string again = Console("go 2 steps block");
  EXPECT_EQ(again.find("ERROR"), std::string::npos) << again;
  DisconnectWorkers();
  for (RefusingWorker* worker : {&first, &second, &third}) worker->Join();
}

// A tree dealt to another list of workers (before connect_to_workers, or before a
// worker was lost) must be built again before it solves; its edits are refused as
// its go is, and reach no worker. Sent on, they would fail on workers that hold no
// tree since they were connected again, and drop them all.
TEST_F(DistributedSolveTest, EditsOfATreeDealtToOtherWorkersAreRefused) {
  const std::string program = RunnablePrograms().front();
  auto first = Worker(program);
  auto second = Worker(program);
  ASSERT_TRUE(first && second);
  const engine::SolverStats alone = Solve({}, {});
  const std::vector<std::string> edits = {"lock_node r:0", "unlock_node r:0", "set_ev_boost r:0 0.1",
                                          "set_rake 0.05 3", "cut_line r:0:c", "rebuild_all"};
  const auto expect_refused = [&](const std::string& reason) {
    for (const std::string& line : edits) {
      const std::string command = line.substr(0, line.find(' '));
      EXPECT_EQ(Console(line), "ERROR: " + command + " " + reason + "\n");
    }
  };
  Solve({first.get(), second.get()}, {"1", "1"});
  const std::string again = "connect_to_workers " + first->Name() + " 1 " + second->Name() + " 1";
  ASSERT_EQ(Run(TokenizeLine(again)), "connect_to_workers ok!\n");
  expect_refused("tree built before connect_to_workers: set the spot again, then build it again");
  EXPECT_EQ(Workers().size(), 2u);
  ExpectNear(Solve({first.get(), second.get()}, {"1", "1"}), alone, 1e-3);

  second->process.Kill();
  for (const int64_t deadline = skarvel::testing::Now() + skarvel::testing::kReplyMilliseconds;
       WorkerConnections()[1]->Connected() && skarvel::testing::Now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Console("echo lost").find("worker " + second->Name() + " disconnected"), std::string::npos);
  expect_refused("tree built or loaded before a worker was lost: build or load it again");
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
  EXPECT_EQ(Console("lock_node r:0"), "lock_node ok!\n");
  EXPECT_EQ(Workers().size(), 1u);
}

// A master asks the worker that owns a subgame for its strategies; what the
// worker prints ("%g") is what the master alone computes. Queries that would read
// the workers' subgames from the master's own storages refuse.
TEST_F(DistributedSolveTest, StrategiesOfSubgamesComeFromTheirWorkers) {
  const std::string program = RunnablePrograms().front();
  auto worker = Worker(program);
  auto other = Worker(program);
  ASSERT_TRUE(worker && other);
  const std::vector<std::string> paths = {"r:0:c", "r:0:c:c:Kh:c", "r:0:c:c:Kh:c:c:2s", "r:0:c:c:Kh:c:c:2s:c"};
  engine::SetLocalReachQuantization(true);
  Solve({}, {});
  std::vector<std::vector<std::vector<double>>> alone;
  for (const std::string& path : paths) alone.push_back(Strategies(path));

  Solve({worker.get()}, {"1"});
  for (size_t p = 0; p < paths.size(); ++p) {
    const std::vector<std::vector<double>> remote = Strategies(paths[p]);
    ASSERT_EQ(remote.size(), alone[p].size());
    for (size_t a = 0; a < remote.size(); ++a)
      for (int c = 0; c < cards::kComboCount; ++c) {
        if (std::isnan(alone[p][a][c])) {
          EXPECT_TRUE(std::isnan(remote[a][c])) << paths[p] << " " << c;
          continue;
        }
        EXPECT_NEAR(remote[a][c], alone[p][a][c], 1e-5 * std::max(1.0, std::abs(alone[p][a][c]))) << paths[p] << " " << c;
      }
  }
  Solve({worker.get(), other.get()}, {"1", "1"});
  EXPECT_EQ(Strategies(paths[3]).size(), 2u);
  EXPECT_EQ(Run({"calc_ev", "OOP", "r:0:c"}), "ERROR: calc_ev values at a node not available with workers\n");
  EXPECT_EQ(Run({"show_stats"}), "ERROR: show_stats tree statistics not available with workers\n");
  EXPECT_EQ(Run({"calc_line_freq", paths[3]}),
            "ERROR: calc_line_freq frequencies below the flop not available with workers\n");
}

// Alone, with the reaches of phase 1 taking the workers' 16-bit round trip, the
// master computes what one worker computes, bit for bit; two workers (equal
// weights or 2 and 1) differ only in the order of float sums, and reruns and other
// worker thread counts change nothing.
TEST_F(DistributedSolveTest, WorkersComputeWhatTheMasterAloneComputes) {
  const std::string program = RunnablePrograms().front();
  auto first = Worker(program);
  auto second = Worker(program);
  ASSERT_TRUE(first && second);

  engine::SetLocalReachQuantization(true);
  const engine::SolverStats alone = Solve({}, {});
  engine::SetLocalReachQuantization(false);
  const engine::SolverStats unquantized = Solve({}, {});

  const engine::SolverStats one = Solve({first.get()}, {"1"});
  ExpectIdentical(one, alone);

  const engine::SolverStats two = Solve({first.get(), second.get()}, {"1", "1"});
  ExpectNear(two, alone, 1e-3);
  const engine::SolverStats uneven = Solve({first.get(), second.get()}, {"2", "1"});
  ExpectNear(uneven, alone, 1e-3);
  ExpectIdentical(Solve({first.get(), second.get()}, {"1", "1"}), two);
  EXPECT_EQ(Console("set_threads 2"), "set_threads ok!\n");
  ExpectIdentical(Solve({first.get(), second.get()}, {"1", "1"}), two);

  // The 16-bit reaches move the solve only slightly.
  ExpectNear(two, unquantized, 0.05);

  // Every worker's part of the solution comes back and fits the master's tree.
  EXPECT_NO_THROW(CollectWorkerData());
}

// Each worker re-solves the split subgames it holds, from the reach it keeps: one
// worker gives what the master alone gives, bit for bit, two differ only in the
// order of float sums; and the solve goes on as alone.
TEST_F(DistributedSolveTest, WorkersResolveTheSplitsTheyHold) {
  const std::string program = RunnablePrograms().front();
  auto first = Worker(program);
  auto second = Worker(program);
  ASSERT_TRUE(first && second);
  engine::SetLocalReachQuantization(true);
  const engine::SolverStats solved = Solve({}, {});
  const std::vector<engine::SolverStats> alone = SolveAllSplits();
  EXPECT_NE(alone[0].exploitability, solved.exploitability);  // the re-solves change the tree
  EXPECT_NE(alone[1].exploitability, alone[0].exploitability);

  Solve({first.get()}, {"1"});
  const std::vector<engine::SolverStats> one = SolveAllSplits();
  for (size_t k = 0; k < alone.size(); ++k) ExpectIdentical(one[k], alone[k]);

  Solve({first.get(), second.get()}, {"1", "1"});
  const std::vector<engine::SolverStats> two = SolveAllSplits();
  for (size_t k = 0; k < alone.size(); ++k) ExpectNear(two[k], alone[k], 0.05);
}

// forget, solve_partial and explo_partial are refused while workers are connected,
// and the workers get no such line: the solve goes on as if none had been typed.
TEST_F(DistributedSolveTest, ForgettingIsRefusedWithWorkers) {
  const std::string program = RunnablePrograms().front();
  auto first = Worker(program);
  auto second = Worker(program);
  ASSERT_TRUE(first && second);
  Solve({first.get(), second.get()}, {"1", "1"});
  EXPECT_EQ(Console("go 3 steps block").find("ERROR"), std::string::npos);
  engine::SolverStats untouched;
  ASSERT_TRUE(engine::ComputeResults(untouched));

  Solve({first.get(), second.get()}, {"1", "1"});
  const std::vector<std::string> refused = {"forget rivers", "forget turns", "solve_partial r:0:c:c:Kh:c",
                                            "explo_partial r:0:c:c:Kh:c"};
  const skarvel::testing::TempDir dir;
  for (const std::string& line : refused) {
    const std::vector<std::string> words = TokenizeLine(line);
    EXPECT_EQ(Console(line), "ERROR: " + words[0] + " not available with workers\n");
    // As a script line alike (a script writes each line's output as it ends).
    std::ofstream(dir.File("line.txt")) << line << "\n";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Console("load_script " + dir.File("line.txt")), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: " + words[0] + " not available with workers\n");
  }
  EXPECT_EQ(engine::game_tree->forgotten_street, -1);
  EXPECT_EQ(Console("go 3 steps block").find("ERROR"), std::string::npos);
  engine::SolverStats after;
  ASSERT_TRUE(engine::ComputeResults(after));
  ExpectIdentical(after, untouched);
}

// Where a subgame is solved is its tree's own deal: a tree built alone holds every
// subgame, and re-solves a forgotten one in its own storage whatever workers this
// process connects since (which never got that tree: go refuses it).
TEST_F(DistributedSolveTest, ATreeBuiltAloneResolvesItsForgottenSubgamesItself) {
  Solve({}, {});
  EXPECT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
  const std::string path = "r:0:c:c:Kh:c:c:2s:c";
  const std::string alone = Run({"show_strategy", path});
  EXPECT_EQ(alone.find("ERROR"), std::string::npos) << alone;
  engine::SetMasterWorkers({1.0});
  EXPECT_EQ(Run({"show_strategy", path}), alone);
  engine::SetMasterWorkers({});
  EXPECT_EQ(Run({"show_strategy", path}), alone);
}

// Either program can be a worker of the other: the same solve up to the last bits
// of float sums and square roots.
TEST_F(DistributedSolveTest, EitherProgramServesAsWorker) {
  engine::SetLocalReachQuantization(true);
  const engine::SolverStats alone = Solve({}, {});
  for (const std::string& program : RunnablePrograms()) {
    auto worker = Worker(program);
    ASSERT_TRUE(worker);
    ExpectNear(Solve({worker.get()}, {"1"}), alone, 1e-3);
  }
}

}  // namespace
}  // namespace skarvel::frontend
