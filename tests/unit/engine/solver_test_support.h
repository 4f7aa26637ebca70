// Fixture of the solver tests: builds small trees with their storages, runs the
// solver on the command thread or its own, records what the solver prints, and
// puts back every setting a test changes.
#pragma once

#include <gtest/gtest.h>

#include <omp.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/compression_pair.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/solver_results.h"
#include "engine/solver_stats.h"
#include "engine/solver_thread.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/team_region.h"
#include "engine/tree_compression.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine::testing {

// Lines the solver printed through its callbacks.
class SolverLog {
 public:
  static void Record(const std::string& text) {
    std::lock_guard lock(mutex());
    lines().push_back(text);
  }
  static std::vector<std::string> Lines() {
    std::lock_guard lock(mutex());
    return lines();
  }
  static void Clear() {
    std::lock_guard lock(mutex());
    lines().clear();
  }
  static bool Contains(const std::string& text) {
    for (const std::string& line : Lines())
      if (line == text) return true;
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

class SolverTest : public EngineTreeTest {
 protected:
  void SetUp() override {
    SolverLog::Clear();
    SolverCallbacks callbacks;
    callbacks.log_and_notify = SolverLog::Record;
    callbacks.log_line = SolverLog::Record;
    callbacks.diagnostic = SolverLog::Record;
    SetSolverCallbacks(callbacks);
    // Small trees: more threads only add waiting on a busy machine.
    SetSolverThreads(2);
    omp_set_num_threads(2);
    // The defaults, whatever earlier tests left.
    simd_level = kMaxSimdLevel;
    eval_mode = kDefaultEvalMode;
    eval_cap = kDefaultEvalCap;
    river_strategy_enabled = true;
    numa_mode = kNumaOff;
    SetProgressInterval(kDefaultProgressInterval);
    SetAccuracyTargets(0, 0);
    SetRakeParams(0, 0);
    ResetTeamLimit();
  }
  void TearDown() override {
    RequestSolverStop();
    WaitSolverEnd();
    SetSolverCallbacks({});
    simd_level = simd_;
    eval_mode = eval_mode_;
    eval_cap = eval_cap_;
    river_strategy_enabled = river_strategy_;
    numa_mode = numa_;
    SetSolverThreads(threads_);
    omp_set_num_threads(omp_threads_);
    SetProgressInterval(interval_);
    SetAccuracyTargets(absolute_, relative_);
    SetRakeParams(0, 0);
    EngineTreeTest::TearDown();
  }

  // Builds the tree and gives its nodes storages (none compression).
  void Build(const BuildSpec& spec) {
    CreateGameTree(spec.Input());
    ASSERT_NE(game_tree, nullptr);
    ASSERT_TRUE(ApplyCompression({0, 0}));
  }

  // The river betting tree on the turn Qc and the river 3s.
  void BuildRiver() {
    BuildSpec spec;
    spec.records = Records(RiverBettingTree());
    spec.turn_card = Card("Qc");
    spec.river_card = Card("3s");
    Build(spec);
  }

  // `go <steps> steps block`, then the results.
  SolverStats Solve(int steps) {
    EXPECT_EQ(StartSolver(steps, true, true), StartResult::kStarted);
    return Results();
  }

  SolverStats Results() {
    SolverStats stats;
    EXPECT_TRUE(ComputeResults(stats));
    return stats;
  }

  // A pot of 100 on the river: OOP bets 50 or checks; IP may raise to 150.
  static Node RiverBettingTree() {
    const Node facing_bet = Decision(1, 3, {Decision(0, 3, {Showdown(200), Fold(100)}), Showdown(100), Fold(50)});
    const Node facing_check = Decision(1, 3, {Decision(0, 3, {Showdown(100), Fold(50)}), Showdown(50)});
    return Decision(0, 3, {facing_bet, facing_check});
  }

  // Pot 100 on the river: OOP checks or bets 25, 50 or 100; after a check IP checks
  // or bets the same; every bet may be called, folded or raised to three times its
  // size while that fits a stack of 300. The showdown and fold come last.
  static Node RaisingRiverTree() {
    const double half = 50, stack = 300;
    // `player` faces a bet or raise to `bet`, having put in `committed`.
    auto facing = [&](auto& self, int player, double committed, double bet) -> Node {
      std::vector<Node> children;
      if (3 * bet <= stack) children.push_back(self(self, 1 - player, bet, 3 * bet));
      children.push_back(Showdown(half + bet));
      children.push_back(Fold(half + committed));
      return Decision(player, 3, std::move(children));
    };
    std::vector<Node> oop, ip;
    for (double bet : {25.0, 50.0, 100.0}) {
      ip.push_back(facing(facing, 0, 0, bet));
      oop.push_back(facing(facing, 1, 0, bet));
    }
    ip.push_back(Showdown(half));
    oop.insert(oop.begin(), Decision(1, 3, std::move(ip)));
    return Decision(0, 3, std::move(oop));
  }

 private:
  int simd_ = simd_level.load();
  int eval_mode_ = eval_mode.load();
  int eval_cap_ = eval_cap.load();
  bool river_strategy_ = river_strategy_enabled.load();
  int numa_ = numa_mode.load();
  int threads_ = GetSolverThreads();
  int omp_threads_ = omp_get_max_threads();
  int interval_ = ProgressInterval();
  double absolute_ = AbsoluteAccuracyTarget();
  double relative_ = RelativeAccuracyTarget();
};

}  // namespace skarvel::engine::testing
