// Solver results against oracles that do not come from the solver: an independent
// double-precision CFR on a river tree, the equity of a check-down tree by full
// enumeration of the runouts, and the identities every result must satisfy.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "cards/card_mask.h"
#include "cards/hand_eval.h"
#include "engine/solver_pass.h"
#include "engine/pass_profile.h"
#include "engine/traverse/pass_runner.h"
#include "engine/traverse/river_root_tasks.h"
#include "engine/traverse/subgame_queue.h"
#include "engine/traverse/team_region.h"
#include "unit/engine/reference_cfr.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Decision;
using testing::Fold;
using testing::Node;
using testing::RangeOf;
using testing::Records;
using testing::ReferenceCfr;
using testing::Showdown;

constexpr double kPot = 100;
constexpr double kHalfPot = kPot / 2;

// The range with every combination's clubs-spades twin at the same weight, as suit
// isomorphism on the flop Td 9d 6h requires.
std::vector<double> Symmetric(std::vector<double> range) {
  auto swap = [](int card) {
    const int suit = cards::CardSuit(card);
    return cards::CardNumber(cards::CardRank(card), suit == 0 ? 3 : suit == 3 ? 0 : suit);
  };
  for (int hi = 1; hi < cards::kCardCount; ++hi)
    for (int lo = 0; lo < hi; ++lo) {
      const int combo = cards::ComboIndexOf(cards::CardBit(hi) | cards::CardBit(lo));
      const int twin = cards::ComboIndexOf(cards::CardBit(swap(hi)) | cards::CardBit(swap(lo)));
      if (range[combo] > 0 && range[twin] == 0) range[twin] = range[combo];
    }
  return range;
}

std::vector<double> WideOop() {
  auto range = RangeOf({"AsAc", "AhAd", "KsKc", "QdQh", "7s6s", "8h7h", "5c4c", "Jc9c", "Kc3c", "8d7d", "AdQs"});
  range[cards::ComboIndexOf(cards::ParseCards("7s6s"))] = 0.5;
  range[cards::ComboIndexOf(cards::ParseCards("Kc3c"))] = 0.25;
  return Symmetric(range);
}

std::vector<double> WideIp() {
  auto range = RangeOf({"JsJc", "JhJd", "AsKs", "AhKh", "3h3c", "9c8c", "KdQd", "Th8h", "6s6c", "QsJs", "5d5c"});
  range[cards::ComboIndexOf(cards::ParseCards("9c8c"))] = 0.75;
  range[cards::ComboIndexOf(cards::ParseCards("Th8h"))] = 0.3;
  return Symmetric(range);
}

// Bet half the pot or check on every street; calls go on to the next street.
Node StreetLines(int street, double half) {
  const auto next = [&](double h) { return street == 3 ? Showdown(h) : StreetLines(street + 1, h); };
  const double bet = half;
  return Decision(0, street,
                  {Decision(1, street, {next(half + bet), Fold(half)}),
                   Decision(1, street, {Decision(0, street, {next(half + bet), Fold(half)}), next(half)})});
}

// A few hands each, for the flop trees.
std::vector<double> NarrowOop() { return Symmetric(RangeOf({"AsAc", "KsKc", "QdQh", "7s6s", "5c4c", "8d7d"})); }
std::vector<double> NarrowIp() { return Symmetric(RangeOf({"JsJc", "AsKs", "3h3c", "9c8c", "KdQd", "Th8h"})); }

BuildSpec Spec(const Node& root, int street, bool isomorphism = false) {
  BuildSpec spec;
  spec.records = Records(root);
  if (street >= 2) spec.turn_card = Card("Qc");
  if (street == 3) spec.river_card = Card("3s");
  spec.ranges[0] = WideOop();
  spec.ranges[1] = WideIp();
  spec.isomorphism = isomorphism;
  return spec;
}

cards::CardMask Board(int street) {
  cards::CardMask board = cards::ParseCards("Td 9d 6h");
  if (street >= 2) board |= cards::ParseCards("Qc");
  if (street == 3) board |= cards::ParseCards("3s");
  return board;
}

// OOP's equity (wins plus half the ties) by enumerating every runout of the board.
double EnumeratedEquity(cards::CardMask board, const std::vector<double>& oop, const std::vector<double>& ip) {
  double total = 0, equity = 0;
  auto value = [](cards::CardMask cards) { return cards::Eval7Cards(cards::ToSuitWordMask(cards)); };
  for (int a = 0; a < cards::kComboCount; ++a) {
    if (oop[a] <= 0) continue;
    for (int b = 0; b < cards::kComboCount; ++b) {
      if (ip[b] <= 0) continue;
      const cards::CardMask ha = cards::combo_masks[cards::combo_to_hand_order[a]];
      const cards::CardMask hb = cards::combo_masks[cards::combo_to_hand_order[b]];
      if ((ha & hb) || ((ha | hb) & board)) continue;
      const cards::CardMask dead = board | ha | hb;
      const int missing = 5 - cards::CardCount(board);
      double wins = 0, runouts = 0;
      for (int t = 0; t < cards::kCardCount; ++t) {
        if (missing == 0) t = cards::kCardCount;
        if (missing > 0 && (dead & cards::CardBit(t))) continue;
        for (int r = 0; r < cards::kCardCount; ++r) {
          if (missing < 2) r = cards::kCardCount;
          if (missing == 2 && (r == t || (dead & cards::CardBit(r)))) continue;
          cards::CardMask full = board;
          if (missing >= 1 && t < cards::kCardCount) full |= cards::CardBit(t);
          if (missing == 2 && r < cards::kCardCount) full |= cards::CardBit(r);
          const auto va = value(full | ha), vb = value(full | hb);
          wins += va > vb ? 1.0 : va == vb ? 0.5 : 0.0;
          runouts += 1;
        }
      }
      const double weight = oop[a] * ip[b];
      equity += weight * wins / runouts;
      total += weight;
    }
  }
  return equity / total;
}

void ExpectIdentities(const SolverStats& s) {
  // Zero-sum without rake; a best response is never worth less than the strategy.
  EXPECT_NEAR(s.value[0] + s.value[1], 0.0, 1e-3);
  EXPECT_GE(s.best_response[0], s.value[0] - 1e-4);
  EXPECT_GE(s.best_response[1], s.value[1] - 1e-4);
  EXPECT_NEAR(s.exploitability,
              ((s.best_response[0] + s.best_response[1]) - (s.value[0] + s.value[1])) * 0.5, 1e-9);
}

void ExpectSameResults(const SolverStats& a, const SolverStats& b, double tolerance) {
  EXPECT_EQ(a.iteration, b.iteration);
  EXPECT_NEAR(a.value[0], b.value[0], tolerance);
  EXPECT_NEAR(a.value[1], b.value[1], tolerance);
  EXPECT_NEAR(a.best_response[0], b.best_response[0], tolerance);
  EXPECT_NEAR(a.best_response[1], b.best_response[1], tolerance);
}

class SolverResultsTest : public testing::SolverTest {};

TEST_F(SolverResultsTest, RiverTreeFollowsTheIndependentReference) {
  const Node root = RiverBettingTree();
  const BuildSpec spec = Spec(root, 3);
  for (int simd : {1, kMaxSimdLevel}) {
    simd_level = simd;
    for (int steps : {1, 5, 70}) {
      SCOPED_TRACE(::testing::Message() << "simd " << simd << ", " << steps << " steps");
      Build(spec);
      const SolverStats solved = Solve(steps);
      ReferenceCfr reference(root, Board(3), spec.ranges);
      reference.Iterate(steps);
      const ReferenceCfr::Results expected = reference.Evaluate();
      EXPECT_EQ(solved.iteration, steps);
      for (int p : {0, 1}) {
        EXPECT_NEAR(solved.value[p], expected.value[p], 2e-3);
        EXPECT_NEAR(solved.best_response[p], expected.best_response[p], 2e-3);
      }
      EXPECT_NEAR(solved.exploitability, expected.exploitability, 2e-3);
      ExpectIdentities(solved);
    }
  }
}

TEST_F(SolverResultsTest, CheckDownIsWorthThePotTimesTheEquity) {
  struct Case {
    int street;
    bool isomorphism;
  };
  for (const Case c : {Case{3, false}, Case{2, false}, Case{1, false}, Case{1, true}}) {
    SCOPED_TRACE(::testing::Message() << "street " << c.street << ", isomorphism " << c.isomorphism);
    const BuildSpec spec = Spec(CheckDown(c.street, kHalfPot), c.street, c.isomorphism);
    Build(spec);
    const SolverStats solved = Solve(1);
    const double equity = EnumeratedEquity(Board(c.street), spec.ranges[0], spec.ranges[1]);
    EXPECT_NEAR(solved.value[0] + kHalfPot, kPot * equity, 1e-3);
    EXPECT_NEAR(solved.value[1] + kHalfPot, kPot * (1 - equity), 1e-3);
    EXPECT_NEAR(solved.exploitability, 0.0, 1e-4);
  }
}

TEST_F(SolverResultsTest, ExploitabilityFallsTowardZero) {
  SetProgressInterval(1000);
  for (int street : {3, 2}) {
    SCOPED_TRACE(::testing::Message() << "street " << street);
    Build(Spec(StreetLines(street, kHalfPot), street));
    const SolverStats early = Solve(20);
    ExpectIdentities(early);
    ASSERT_EQ(StartSolver(280, true, true), StartResult::kStarted);
    const SolverStats late = Results();
    ExpectIdentities(late);
    EXPECT_LT(late.exploitability, early.exploitability);
    EXPECT_LT(late.exploitability, 0.005 * kPot);
  }
}

// Results of a small flop tree after three iterations, the last two adding strategy
// sums (averaging delay 0), so that best responses play against averages. Float
// rounding differs between the settings below and its effect grows from one
// iteration to the next (regrets are truncated to whole 16-bit units on the river),
// so the comparison is made early.
class FlopSettingsTest : public SolverResultsTest {
 protected:
  SolverStats SolveFlop(bool isomorphism = true) {
    BuildSpec spec = Spec(StreetLines(1, kHalfPot), 1, isomorphism);
    spec.ranges[0] = NarrowOop();
    spec.ranges[1] = NarrowIp();
    Build(spec);
    Solve(1);
    game_tree->averaging_delay = 0;
    const SolverStats stats = Solve(2);
    EXPECT_EQ(stats.iteration, 3);
    ExpectIdentities(stats);
    return stats;
  }
};

// Subgames add their values in queue order, whichever thread solved them.
TEST_F(FlopSettingsTest, ThreadCountDoesNotChangeResults) {
  SetSolverThreads(1);
  const SolverStats one = SolveFlop();
  SetSolverThreads(4);
  ExpectSameResults(SolveFlop(), one, 0.0);
}

TEST_F(FlopSettingsTest, IsomorphismDoesNotChangeResults) {
  const SolverStats on = SolveFlop(true);
  ExpectSameResults(SolveFlop(false), on, 1e-3);
}

TEST_F(FlopSettingsTest, SimdLevelAndEvalModeDoNotChangeResults) {
  eval_mode = 2;
  simd_level = 1;
  const SolverStats reference = SolveFlop();
  for (int mode : {0, 1, 2, 3})
    for (int simd : {1, 4, kMaxSimdLevel}) {
      SCOPED_TRACE(::testing::Message() << "eval mode " << mode << ", simd " << simd);
      eval_mode = mode;
      simd_level = simd;
      ExpectSameResults(SolveFlop(), reference, 1e-3);
    }
}

// The performance settings change how the work is done, never what is computed: with
// the default compression ("fast" 16-bit river storage) the exploitability over a solve
// of twenty iterations (averaging from iteration 5 on) follows the very same path at
// every setting.
//
// One exception is inherent: with adaptive precision on, every tenth iteration rescales
// the river nodes whose regrets are updated. Evaluating one river subtree at a time
// (eval mode 2) skips the subtrees that no opponent hand reaches, the batched
// evaluation updates (and so rescales) them with zero values. Rescaling keeps every
// strategy but moves the 16-bit rounding grid, so from iteration 11 on that mode
// follows another path of the same solve, and follows the others exactly without
// adaptive precision.
//
// Turn and river trees (float storages) follow one path at every setting, eval mode 2
// included, except simd level 1: its river terminals are valued one node at a time
// in another order of float operations, and the rounding differences grow over the
// iterations. The river tree's update passes are shared among the threads in task
// subtrees at every thread count above one.
class TrajectoryTest : public FlopSettingsTest {
 protected:
  struct Setting {
    const char* name;
    int simd, mode, prefetch, numa, threads;
  };
  static constexpr int kStretch = 4;

  std::vector<double> Trajectory(const Setting& setting, bool adaptive, int street = 1) {
    simd_level = setting.simd;
    eval_mode = setting.mode;
    prefetch_mode = setting.prefetch;
    numa_mode = setting.numa;
    adaptive_precision = adaptive;
    SetSolverThreads(setting.threads);
    if (street == 1) {
      BuildSpec spec = Spec(StreetLines(1, kHalfPot), 1);
      spec.ranges[0] = NarrowOop();
      spec.ranges[1] = NarrowIp();
      Build(spec);
      EXPECT_TRUE(ApplyCompression({0, 3}));
    } else if (street == 2) {
      Build(Spec(StreetLines(2, kHalfPot), 2));
    } else {
      Build(Spec(RaisingRiverTree(), 3));
      // Shared among the threads however small the tree.
      game_tree->river_task_plan =
          std::make_shared<RiverTaskPlan>(PlanRiverTasks(*game_tree, setting.threads, {0, 0, 1.0, 0}));
      if (setting.threads > 1) {
        EXPECT_GE(game_tree->river_task_plan->team, 2);
        EXPECT_GE(game_tree->river_task_plan->tasks, 4);
      }
    }
    game_tree->averaging_delay = 4;
    ResetTeamLimit();
    TakePassProfile();
    std::vector<double> trajectory;
    for (int k = 0; k < 5; ++k) trajectory.push_back(Solve(kStretch).exploitability);
    if (street == 3 && setting.threads > 1 && setting.simd > 1) {
      EXPECT_GT(TakePassProfile().tasks, 0) << "the river passes ran in tasks";
    }
    return trajectory;
  }
  void TearDown() override {
    prefetch_mode = 2;
    adaptive_precision = true;
    FlopSettingsTest::TearDown();
  }

  const Setting defaults_{"defaults", kMaxSimdLevel, kDefaultEvalMode, 2, kNumaOff, 2};
  const std::vector<Setting> others_ = {
      {"simd level 1", 1, kDefaultEvalMode, 2, kNumaOff, 2},
      {"simd level 4", 4, kDefaultEvalMode, 2, kNumaOff, 2},
      {"eval mode 0 (adaptive)", kMaxSimdLevel, 0, 2, kNumaOff, 2},
      {"eval mode 1 (static rule)", kMaxSimdLevel, 1, 2, kNumaOff, 2},
      {"prefetch 0", kMaxSimdLevel, kDefaultEvalMode, 0, kNumaOff, 2},
      {"prefetch 1", kMaxSimdLevel, kDefaultEvalMode, 1, kNumaOff, 2},
      {"numa lists", kMaxSimdLevel, kDefaultEvalMode, 2, kNumaFake, 2},
      {"one thread", kMaxSimdLevel, kDefaultEvalMode, 2, kNumaOff, 1},
      {"four threads", kMaxSimdLevel, kDefaultEvalMode, 2, kNumaOff, 4},
      {"eight threads", kMaxSimdLevel, kDefaultEvalMode, 2, kNumaOff, 8},
  };
};

TEST_F(TrajectoryTest, ExploitabilityPathIsTheSameAtEverySetting) {
  const std::vector<double> reference = Trajectory(defaults_, true);
  EXPECT_LT(reference.back(), 0.2 * reference.front());
  for (const Setting& setting : others_) EXPECT_EQ(Trajectory(setting, true), reference) << setting.name;

  const Setting one_by_one{"eval mode 2", kMaxSimdLevel, 2, 2, kNumaOff, 2};
  const std::vector<double> path = Trajectory(one_by_one, true);
  for (int k = 0; k < 10 / kStretch; ++k) EXPECT_EQ(path[k], reference[k]) << "after " << kStretch * (k + 1);
  EXPECT_NEAR(path.back(), reference.back(), 0.25 * reference.back());
  EXPECT_EQ(Trajectory(one_by_one, false), Trajectory(defaults_, false));
}

TEST_F(TrajectoryTest, TurnAndRiverTreesFollowOnePathAtEverySetting) {
  for (int street : {2, 3}) {
    SCOPED_TRACE(::testing::Message() << "street " << street);
    const std::vector<double> reference = Trajectory(defaults_, true, street);
    EXPECT_LT(reference.back(), 0.5 * reference.front());
    for (const Setting& setting : others_) {
      const std::vector<double> path = Trajectory(setting, true, street);
      if (setting.simd > 1) {
        EXPECT_EQ(path, reference) << setting.name;
        continue;
      }
      for (size_t k = 0; k < path.size(); ++k) EXPECT_NEAR(path[k], reference[k], 0.01 * reference[k]) << k;
    }
    const Setting one_by_one{"eval mode 2", kMaxSimdLevel, 2, 2, kNumaOff, 2};
    EXPECT_EQ(Trajectory(one_by_one, true, street), reference);
  }
}

// The adaptive mode times both methods over iterations 30 to 39, alternating by
// iteration parity, for every player and turn card it visits; every later choice
// reads those records.
TEST_F(FlopSettingsTest, AdaptiveModeTimesBothMethodsPerPlayerAndTurn) {
  eval_mode = 0;
  BuildSpec spec = Spec(StreetLines(1, kHalfPot), 1);
  spec.ranges[0] = NarrowOop();
  spec.ranges[1] = NarrowIp();
  Build(spec);
  const GameTree& tree = *game_tree;
  Solve(30);
  int timed = 0;
  for (const GameNode& node : tree.nodes) {
    if (!node.eval_timing) continue;
    for (int i = 0; i < 2 * kTurnCards; ++i) timed += node.eval_timing[i].calls[0] + node.eval_timing[i].calls[1];
  }
  EXPECT_EQ(timed, 0) << "nothing is timed before iteration 30";
  const SolverStats adaptive = Solve(15);
  ExpectIdentities(adaptive);
  int turn_roots = 0;
  for (const GameNode& node : tree.nodes) {
    if (!node.eval_timing) continue;
    ++turn_roots;
    for (int player = 0; player < 2; ++player)
      for (int turn = 0; turn < static_cast<int>(tree.board_tables->turns.size()); ++turn) {
        const EvalTiming& entry = node.eval_timing[player * kTurnCards + turn];
        SCOPED_TRACE(::testing::Message() << "player " << player << ", turn " << turn);
        EXPECT_EQ(entry.calls[0], 5u);
        EXPECT_EQ(entry.calls[1], 5u);
        EXPECT_GT(entry.cycles[0], 0u);
        EXPECT_GT(entry.cycles[1], 0u);
      }
  }
  EXPECT_GT(turn_roots, 0);
}

TEST_F(FlopSettingsTest, SmallEvalCapGivesTheSameResults) {
  eval_mode = 3;
  const SolverStats reference = SolveFlop();
  eval_cap = 1;
  ExpectSameResults(SolveFlop(), reference, 1e-3);
}

TEST_F(SolverResultsTest, RakeIsTakenFromTheWinner) {
  Build(Spec(CheckDown(3, kHalfPot), 3));
  SetRakeParams(0.05, 3);
  const SolverStats raked = Solve(1);
  // Rake 5% capped at 3 of a pot of 100: every showdown pays 3 (the winner, or both
  // halves on a tie), so the values add up to minus 3.
  EXPECT_NEAR(raked.value[0] + raked.value[1], -3.0, 1e-3);
  EXPECT_NEAR(raked.exploitability, 0.0, 1e-4);
}

// A pass leaves the subgame queue empty and no EV target behind, also when one of
// its phases throws; the pass's mode, traverser and phase stay set.
TEST_F(SolverResultsTest, PassLeavesNoSubgamesBehind) {
  Build(Spec(StreetLines(2, kHalfPot), 2));
  GameTree& tree = *game_tree;
  const SolverStats solved = Solve(1);  // on a turn tree every pass queues the river subgames
  EXPECT_EQ(solved.iteration, 1);
  EXPECT_TRUE(CurrentSubgameQueue().empty());

  std::lock_guard lock(solver_mutex);
  EVTarget target;
  size_t queued = 0;
  EXPECT_THROW(
      {
        PassRunner pass(tree, {kEvPass, 1, &target});
        EXPECT_EQ(tree.ev_target, &target);
        pass.RunSubgamePhase([&] {
          DealBuffers& deal = CurrentSubgameQueue().AddDeal();
          CurrentSubgameQueue().AddRecord(&tree, &tree.nodes[0], -1, -1, &deal);
          queued = CurrentSubgameQueue().records.size();
          throw std::runtime_error("a subgame failed");
        });
      },
      std::runtime_error);
  EXPECT_EQ(queued, 1u);
  EXPECT_TRUE(CurrentSubgameQueue().empty());
  EXPECT_TRUE(CurrentSubgameQueue().deals.empty());
  EXPECT_EQ(tree.ev_target, nullptr);
  EXPECT_EQ(tree.pass_mode, kEvPass);
  EXPECT_EQ(tree.traverser, 1);
  EXPECT_EQ(tree.phase, 1);
}

TEST(RiverSumsUpdated, SevenAfterTheDelayThenEverySeventh) {
  for (int t = 0; t <= 60; ++t) EXPECT_FALSE(RiverSumsUpdated(3, t, kDefaultAveragingDelay)) << t;
  for (int t = 61; t <= 68; ++t) EXPECT_TRUE(RiverSumsUpdated(3, t, kDefaultAveragingDelay)) << t;
  for (int t = 69; t <= 100; ++t) EXPECT_EQ(RiverSumsUpdated(3, t, kDefaultAveragingDelay), t == 75 || t == 82 || t == 89 || t == 96) << t;
  for (int t = 0; t <= 100; ++t) EXPECT_TRUE(RiverSumsUpdated(0, t, kDefaultAveragingDelay));
}

}  // namespace
}  // namespace skarvel::engine
