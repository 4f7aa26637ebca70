// The solver run: start and stop, stop conditions, the end step under the wait
// mutex, errors on the solver thread and failed storage allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <future>
#include <stdexcept>

#include "engine/solver_pass.h"
#include "engine/storage_alloc.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"
#include "unit/engine/solver_test_support.h"
#include "unit/engine/inert_storage.h"

namespace skarvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Records;
using testing::SolverLog;

const std::string kStarted = "SOLVER: started\n";

int CountLines(const std::string& text) {
  int count = 0;
  for (const std::string& line : SolverLog::Lines()) count += line == text;
  return count;
}

// Waits for the solver with a deadline, so that a lost stop fails instead of hanging.
bool WaitWithDeadline(std::chrono::seconds limit = 30s) {
  auto done = std::async(std::launch::async, [] { WaitSolverEnd(); });
  if (done.wait_for(limit) == std::future_status::ready) return true;
  RequestSolverStop();
  done.wait();
  return false;
}

using SolverThreadTest = testing::SolverTest;

TEST_F(SolverThreadTest, StepLimitsCountFromTheStart) {
  BuildRiver();
  ASSERT_EQ(StartSolver(0, true, true), StartResult::kStarted);  // "go 0 steps": one iteration
  EXPECT_EQ(game_tree->iterations, 1);
  EXPECT_TRUE(SolverLog::Contains("SOLVER: stopped (required number of steps done)\n"));
  ASSERT_EQ(StartSolver(9, true, true), StartResult::kStarted);
  ASSERT_EQ(StartSolver(5, true, true), StartResult::kStarted);
  EXPECT_EQ(game_tree->iterations, 15);
  EXPECT_EQ(CountLines(kStarted), 3);

  // The largest step count after earlier iterations does not wrap to an early stop.
  game_tree->schedule.iteration_cap = 18;
  ASSERT_EQ(StartSolver(INT32_MAX, true, true), StartResult::kStarted);
  EXPECT_EQ(game_tree->iterations, 18);
  EXPECT_EQ(CountLines("SOLVER: stopped (requested)\n"), 1);
}

TEST_F(SolverThreadTest, IterationCapStopsAsRequested) {
  BuildRiver();
  game_tree->schedule.iteration_cap = 3;
  ASSERT_EQ(StartSolver(0, false, false), StartResult::kStarted);
  ASSERT_TRUE(WaitWithDeadline());
  EXPECT_EQ(game_tree->iterations, 3);
  // At the cap a new run starts and stops without an iteration.
  ASSERT_EQ(StartSolver(0, false, true), StartResult::kStarted);
  EXPECT_EQ(game_tree->iterations, 3);
  EXPECT_EQ(CountLines("SOLVER: stopped (requested)\n"), 2);
  EXPECT_EQ(CountLines(kStarted), 2);
}

TEST_F(SolverThreadTest, ProgressIsMeasuredEveryIntervalAndStopsAtTheTarget) {
  BuildRiver();
  SetProgressInterval(2);
  ASSERT_EQ(StartSolver(3, true, true), StartResult::kStarted);
  std::vector<SolverStats> history = CopyStatsHistory();
  ASSERT_EQ(history.size(), 1u);  // iteration 2; nothing at 3
  EXPECT_EQ(history[0].iteration, 2);
  const SolverStats& record = history[0];
  EXPECT_NEAR(record.exploitability,
              ((record.best_response[0] + record.best_response[1]) - (record.value[0] + record.value[1])) * 0.5,
              1e-9);

  // A target above any exploitability stops at the first measurement.
  SetAccuracyTargets(1e9, 1e7);
  ASSERT_EQ(StartSolver(0, false, true), StartResult::kStarted);
  EXPECT_TRUE(SolverLog::Contains("SOLVER: stopped (required accuracy reached)\n"));
  EXPECT_EQ(game_tree->iterations, 4);
}

// The stop test and calc_results measure with one formula: a progress record and the
// results at the same iteration agree to the last bit, also with rake, where the
// values do not add up to zero and the order of the sums shows in the last bit.
TEST_F(SolverThreadTest, ProgressRecordsAndResultsAgreeToTheLastBit) {
  BuildRiver();
  SetRakeParams(0.05, 3);
  SetProgressInterval(1);
  for (int k = 1; k <= 12; ++k) {
    ASSERT_EQ(StartSolver(0, true, true), StartResult::kStarted);  // one iteration, measured
    const std::vector<SolverStats> history = CopyStatsHistory();
    ASSERT_EQ(history.size(), 1u);
    const SolverStats& record = history[0];
    SolverStats results;
    ASSERT_TRUE(ComputeResults(results));
    ASSERT_EQ(record.iteration, results.iteration);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(record.value[p], results.value[p]) << k;
      EXPECT_EQ(record.best_response[p], results.best_response[p]) << k;
    }
    EXPECT_EQ(record.exploitability, results.exploitability) << k;
  }
}

TEST_F(SolverThreadTest, StopWhileNothingRunsHasNoEffect) {
  BuildRiver();
  RequestSolverStop();
  EXPECT_FALSE(SolverStopRequested());
  WaitSolverEnd();  // returns at once
  ASSERT_EQ(StartSolver(2, true, true), StartResult::kStarted);
  EXPECT_EQ(game_tree->iterations, 2);
}

TEST_F(SolverThreadTest, WaitReturnsOnlyAfterTheStopLine) {
  BuildRiver();
  for (int k = 1; k <= 20; ++k) {
    ASSERT_EQ(StartSolver(0, false, false), StartResult::kStarted);
    EXPECT_TRUE(SolverIsRunning());
    EXPECT_EQ(StartSolver(0, false, false), StartResult::kRefused);
    RequestSolverStop();
    ASSERT_TRUE(WaitWithDeadline());
    EXPECT_FALSE(SolverIsRunning());
    EXPECT_EQ(CountLines("SOLVER: stopped (requested)\n"), k);
  }
}

// A script that reacts to the stop line starts the next run at once and stops it:
// the end step of the old run must neither refuse the start nor swallow the stop.
TEST_F(SolverThreadTest, AStartRightAfterTheStopLineKeepsItsStop) {
  BuildRiver();
  static std::mutex mutex;
  static std::condition_variable seen;
  static int stop_lines = 0;
  stop_lines = 0;
  SolverCallbacks callbacks;
  callbacks.log_and_notify = [](const std::string& text) {
    SolverLog::Record(text);
    if (text.rfind("SOLVER: stopped", 0) != 0) return;
    std::lock_guard lock(mutex);
    ++stop_lines;
    seen.notify_all();
  };
  SetSolverCallbacks(callbacks);
  for (int k = 1; k <= 20; ++k) {
    ASSERT_EQ(StartSolver(0, false, false), StartResult::kStarted) << k;
    RequestSolverStop();
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(seen.wait_for(lock, 30s, [k] { return stop_lines == k; }));
    }
  }
  ASSERT_TRUE(WaitWithDeadline());
  EXPECT_FALSE(SolverIsRunning());
}

// A storage whose allocation always fails.
class UnallocatableStorage final : public testing::InertStorage {
 public:
  bool Allocate(int32_t) override { return false; }
};

TEST_F(SolverThreadTest, FailedAllocationRefusesTheRunAndEveryPass) {
  BuildRiver();
  GameNode& root = game_tree->nodes[0];
  ASSERT_TRUE(root.IsDecision());
  root.regret_storage = std::make_unique<UnallocatableStorage>();
  for (bool block : {false, true}) {
    EXPECT_EQ(StartSolver(0, false, block), StartResult::kOutOfMemory);
    EXPECT_FALSE(SolverIsRunning());
  }
  EXPECT_EQ(CountLines(kStarted), 0);
  SolverStats stats;
  EXPECT_FALSE(ComputeResults(stats));
  EXPECT_THROW(RunPass(*game_tree, 0, kBestResponsePass), std::runtime_error);
}

TEST_F(SolverThreadTest, AnErrorOnTheSolverThreadEndsTheRunCleanly) {
  BuildRiver();
  SetProgressInterval(1);
  SolverCallbacks callbacks;
  callbacks.log_and_notify = SolverLog::Record;
  callbacks.report_new_progress = [] { throw std::runtime_error("report failed"); };
  SetSolverCallbacks(callbacks);
  ASSERT_EQ(StartSolver(0, false, false), StartResult::kStarted);
  ASSERT_TRUE(WaitWithDeadline());
  EXPECT_FALSE(SolverIsRunning());
  EXPECT_TRUE(SolverLog::Contains("ERROR: go report failed\n"));
  EXPECT_TRUE(SolverLog::Contains("SOLVER: stopped (error)\n"));
  ASSERT_TRUE(solver_mutex.try_lock());
  solver_mutex.unlock();

  // On the command thread the error comes back to the caller.
  std::string error;
  EXPECT_EQ(StartSolver(0, false, true, &error), StartResult::kFailed);
  EXPECT_EQ(error, "report failed");

  SetSolverCallbacks({});
  ASSERT_EQ(StartSolver(2, true, true), StartResult::kStarted);
  SolverStats stats;
  EXPECT_TRUE(ComputeResults(stats));
}

// A start or stop line that cannot be printed neither blocks go nor strands a waiter.
TEST_F(SolverThreadTest, UnprintableStartAndStopLinesStillStartAndEndTheRun) {
  BuildRiver();
  SolverCallbacks callbacks;
  callbacks.log_and_notify = [](const std::string&) { throw std::runtime_error("client gone"); };
  SetSolverCallbacks(callbacks);
  ASSERT_EQ(StartSolver(3, true, false), StartResult::kStarted);
  ASSERT_TRUE(WaitWithDeadline());
  EXPECT_FALSE(SolverIsRunning());
  EXPECT_EQ(game_tree->iterations, 3);
  ASSERT_EQ(StartSolver(2, true, true), StartResult::kStarted);
  EXPECT_EQ(game_tree->iterations, 5);
}

TEST_F(SolverThreadTest, AveragingDelayFollowsTargetAndTreeSize) {
  GameTree tree;
  struct Case {
    int decisions;
    double absolute, relative;
    int delay;
  };
  for (const Case c : {Case{1000, 1, 0.0015, 360}, Case{1000, 1, 0.002, 260}, Case{1000, 1, 0.003, 60},
                       Case{1000, 0, 0.0015, 60}, Case{999, 1, 0.0015, 60}}) {
    tree.node_counts[kDecisionNode] = c.decisions;
    SetAccuracyTargets(c.absolute, c.relative);
    EXPECT_EQ(ChooseAveragingDelay(tree), c.delay) << c.decisions << " " << c.relative;
  }
}

TEST_F(SolverThreadTest, TheDelayIsChosenOnlyOnAFreshTree) {
  BuildRiver();
  game_tree->averaging_delay = 5;
  ASSERT_EQ(StartSolver(1, true, true), StartResult::kStarted);
  EXPECT_EQ(game_tree->averaging_delay, kDefaultAveragingDelay);
  EXPECT_TRUE(SolverLog::Contains("[avg delay 60]\n"));
  game_tree->averaging_delay = 5;
  ASSERT_EQ(StartSolver(1, true, true), StartResult::kStarted);
  EXPECT_EQ(game_tree->averaging_delay, 5);
}

TEST_F(SolverThreadTest, CheckDownFlopTreeRunsOnItsOwnThread) {
  BuildSpec spec;
  spec.records = Records(CheckDown(1, 50));
  Build(spec);
  ASSERT_EQ(StartSolver(3, true, false), StartResult::kStarted);
  ASSERT_TRUE(WaitWithDeadline());
  EXPECT_EQ(game_tree->iterations, 3);
  EXPECT_FALSE(game_tree->flags & kNewTree);
}

}  // namespace
}  // namespace skarvel::engine
