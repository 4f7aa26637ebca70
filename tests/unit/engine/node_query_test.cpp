// Queries at nodes of small solved trees against oracles computed without the
// engine's query code: enumerated showdowns, the solver's own results, identities.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/query/equity.h"
#include "engine/query/frequencies.h"
#include "engine/query/node_edits.h"
#include "engine/query/node_ev.h"
#include "engine/query/node_strategy_query.h"
#include "engine/query/tree_stats.h"
#include "engine/traverse/node_strategy.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"
#include "unit/engine/inert_storage.h"
#include "unit/engine/query_test_support.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine::testing {
namespace {

using Row = std::vector<double>;
constexpr int kCombos = cards::kComboCount;

class NodeQueryTest : public SolverTest {
 protected:
  static BuildSpec RiverSpec(const Node& root) {
    BuildSpec spec;
    spec.records = Records(root);
    spec.turn_card = Card("Qc");
    spec.river_card = Card("3s");
    return spec;
  }
  static BuildSpec TurnSpec(const Node& root) {
    BuildSpec spec;
    spec.records = Records(root);
    spec.turn_card = Card("Qc");
    return spec;
  }

  struct EV {
    Row ev = Row(kCombos), weight = Row(kCombos);
  };
  static EV NodeEV(int player, int node, int turn, int river) {
    EV out;
    EXPECT_EQ(CalcNodeEV(player, node, turn, river, out.ev.data(), out.weight.data()), QueryStatus::kOk);
    return out;
  }
  static Row Strategy(int node, int action, int turn, int river) {
    Row out(kCombos, 0.0);
    EXPECT_EQ(GetNodeStrategy(node, action, turn, river, out.data()), QueryStatus::kOk);
    return out;
  }
  static double Mass(int player, int node, int turn, int river) {
    Row out(kCombos, 0.0);
    EXPECT_EQ(CalcLineFrequency(player, node, turn, river, out.data()), QueryStatus::kOk);
    double sum = 0;
    for (double w : out) sum += w;
    return sum;
  }
  // sum of weight x EV over sum of weight, NaN entries left out.
  static double WeightedMean(const EV& e) {
    double a = 0, b = 0;
    for (int c = 0; c < kCombos; ++c) {
      if (std::isnan(e.ev[c]) || std::isnan(e.weight[c])) continue;
      a += e.weight[c] * e.ev[c];
      b += e.weight[c];
    }
    return a / b;
  }
};

// On a check-down every combination is worth the showdown half-pot times its mean
// result, counted by enumeration: on the river, on the turn (the river root's
// values come from the split), with isomorphism on and off.
TEST_F(NodeQueryTest, CheckDownValuesArePotTimesEnumeratedEquity) {
  struct Case {
    const char* name;
    bool turn_tree;
    bool isomorphism;
  };
  for (const Case& test : {Case{"river", false, false}, Case{"turn", true, false}, Case{"turn iso", true, true}}) {
    SCOPED_TRACE(test.name);
    BuildSpec spec = test.turn_tree ? TurnSpec(CheckDown(2, 50)) : RiverSpec(CheckDown(3, 50));
    if (test.isomorphism) {
      spec.flop = "Td 9d 6d";
      spec.turn_card = Card("2c");
      spec.ranges[0] = ClassRange({"AA", "KQs", "87s", "55"});
      spec.ranges[1] = ClassRange({"JJ", "AKs", "T9o"});
    }
    spec.isomorphism = test.isomorphism;
    Build(spec);
    cards::CardMask board = cards::ParseCards(spec.flop) | cards::CardBit(spec.turn_card);
    if (spec.river_card >= 0) board |= cards::CardBit(spec.river_card);
    Solve(3);
    for (int player = 0; player < 2; ++player) {
      const Row expected = EnumeratedShowdown(board, spec.ranges[player], spec.ranges[1 - player]);
      const EV root = NodeEV(player, 0, spec.turn_card, spec.river_card);
      // The river check-down's first node: on the turn tree a split reference.
      const int river_root = test.turn_tree ? 2 : 0;
      const EV split = NodeEV(player, river_root, spec.turn_card, spec.river_card);
      for (int c = 0; c < kCombos; ++c) {
        if (std::isnan(expected[c])) {
          EXPECT_TRUE(std::isnan(root.ev[c])) << c;
          continue;
        }
        EXPECT_NEAR(root.ev[c], 50 * expected[c], 2e-4) << c;
        EXPECT_NEAR(split.ev[c], 50 * expected[c], 2e-4) << c;
      }
      // Out of the player's range: NaN in both rows.
      for (int c = 0; c < kCombos; ++c)
        if (spec.ranges[player][c] == 0) {
          EXPECT_TRUE(std::isnan(root.ev[c]) && std::isnan(root.weight[c])) << c;
        }
    }
  }
}

// A showdown after an all-in on the turn stands before its river: its values are
// taken over every river, the stake times the enumerated result.
TEST_F(NodeQueryTest, AllInShowdownBeforeItsRiver) {
  // One action each: both players arrive with their whole ranges.
  Build(TurnSpec(Decision(0, 2, {Decision(1, 2, {Showdown(350)})})));
  Solve(5);
  const int turn = Card("Qc");
  const cards::CardMask board = cards::ParseCards("Td 9d 6h Qc");
  const int showdown = game_tree->nodes[1].children[0];
  ASSERT_EQ(game_tree->nodes[showdown].kind, kShowdownNode);
  for (int player = 0; player < 2; ++player) {
    const Row expected = EnumeratedShowdown(board, game_tree->input_ranges[player], game_tree->input_ranges[1 - player]);
    const EV ev = NodeEV(player, showdown, turn, -1);
    for (int c = 0; c < kCombos; ++c)
      if (!std::isnan(expected[c])) {
        EXPECT_NEAR(ev.ev[c], 350 * expected[c], 2e-3) << c;
      }
  }
}

// A split's EV is the weight-averaged EV over the cards that can fall there.
TEST_F(NodeQueryTest, SplitValueIsTheWeightedMeanOverItsCards) {
  Build(TurnSpec(Decision(0, 2, {Decision(1, 2, {CheckDown(3, 50)}), Decision(1, 2, {Decision(0, 3, {Showdown(60), Fold(50)}), Fold(50)})})));
  Solve(30);
  const int turn = Card("Qc");
  const cards::CardMask board = cards::ParseCards("Td 9d 6h Qc");
  for (int player = 0; player < 2; ++player) {
    const EV split = NodeEV(player, 2, turn, -1);
    Row sum(kCombos, 0.0), weights(kCombos, 0.0);
    for (int river = 0; river < cards::kCardCount; ++river) {
      if (board & cards::CardBit(river)) continue;
      const EV dealt = NodeEV(player, 2, turn, river);
      for (int c = 0; c < kCombos; ++c) {
        if (std::isnan(dealt.ev[c])) continue;
        sum[c] += dealt.weight[c] * dealt.ev[c];
        weights[c] += dealt.weight[c];
      }
    }
    for (int c = 0; c < kCombos; ++c) {
      if (std::isnan(split.ev[c])) continue;
      EXPECT_NEAR(split.weight[c], weights[c], 1e-3 * weights[c]) << c;
      if (weights[c] == 0) continue;  // a hand that never gets here
      EXPECT_NEAR(split.ev[c], sum[c] / weights[c], 1e-3) << c;
    }
  }
}

// On a solved river tree: the range-weighted root EV is the solver's value, the two
// players' values sum to zero, and rows of strategies sum to 1 per hand.
TEST_F(NodeQueryTest, RootValuesMatchTheSolverResults) {
  Build(RiverSpec(RiverBettingTree()));
  const SolverStats stats = Solve(40);
  const int turn = Card("Qc"), river = Card("3s");
  const double oop = WeightedMean(NodeEV(0, 0, turn, river));
  const double ip = WeightedMean(NodeEV(1, 0, turn, river));
  EXPECT_NEAR(oop, stats.value[0], 1e-3);
  EXPECT_NEAR(ip, stats.value[1], 1e-3);
  EXPECT_NEAR(oop + ip, 0.0, 1e-3);

  const cards::CardMask board = cards::ParseCards("Td 9d 6h Qc 3s");
  for (int node : {0, 1}) {
    const GameNode& record = game_tree->nodes[node];
    std::vector<Row> rows;
    for (int a = 0; a < record.ActionCount(); ++a) rows.push_back(Strategy(node, a, turn, river));
    const std::vector<double>& range = game_tree->input_ranges[record.player];
    for (int c = 0; c < kCombos; ++c) {
      double sum = 0;
      for (const Row& row : rows) sum += row[c];
      if (range[c] == 0) {
        EXPECT_EQ(sum, 0.0) << c;
      } else if (ComboMask(c) & board) {
        EXPECT_TRUE(std::isnan(sum)) << c;  // 3s3c of IP's range
      } else {
        EXPECT_NEAR(sum, 1.0, 1e-6) << c;
      }
    }
  }
}

// Frequencies: the root is 1 by construction, children add up to their parent,
// the two players give the same mass, and a deal multiplies no probability in.
TEST_F(NodeQueryTest, FrequenciesAddUpOverChildrenAndDeals) {
  Build(TurnSpec(Decision(0, 2, {Decision(1, 2, {CheckDown(3, 50), Fold(50)}), Decision(1, 2, {CheckDown(3, 50)})})));
  Solve(20);
  const int turn = Card("Qc");
  const double root = Mass(0, 0, turn, -1);
  EXPECT_GT(root, 0);
  EXPECT_NEAR(Mass(1, 0, turn, -1), root, 1e-9 * root);
  double children = 0;
  for (int child : game_tree->nodes[0].children) children += Mass(0, child, turn, -1);
  EXPECT_NEAR(children, root, 1e-5 * root);
  // The river root below the bet and call, summed over every river card, is the
  // mass of its split; the pairs of a turn-rooted tree name one turn.
  const int node = game_tree->nodes[1].children[0];
  const double split = Mass(0, node, turn, -1);
  const cards::CardMask board = cards::ParseCards("Td 9d 6h Qc");
  double rivers = 0;
  std::vector<std::vector<uint16_t>> groups(1);
  for (int river = 0; river < cards::kCardCount; ++river) {
    if (board & cards::CardBit(river)) continue;
    rivers += Mass(0, node, turn, river);
    groups[0].push_back(static_cast<uint16_t>(turn * 256 + river));
  }
  EXPECT_NEAR(rivers, split, 1e-5 * split);
  double all = 0;
  ASSERT_EQ(CalcFrequencyAllBoards(node, groups, all), QueryStatus::kOk);
  EXPECT_NEAR(all, rivers, 1e-6 * rivers);
}

// A path that passes a street change without its card, or cards that are not a
// board of the node, are refused instead of read.
TEST_F(NodeQueryTest, CardsMustMatchTheNodesStreet) {
  Build(TurnSpec(CheckDown(2, 50)));
  Row a(kCombos), b(kCombos);
  const int turn = Card("Qc");
  // Node 3 is IP's river node: reaching it passes node 2 on the river.
  EXPECT_EQ(CalcNodeEV(0, 3, turn, -1, a.data(), b.data()), QueryStatus::kBadBoard);
  EXPECT_EQ(CalcLineFrequency(0, 3, turn, -1, a.data()), QueryStatus::kBadBoard);
  EXPECT_EQ(GetNodeStrategy(3, 0, turn, -1, a.data()), QueryStatus::kBadBoard);
  EXPECT_EQ(GetNodeStrategy(0, 0, -1, -1, a.data()), QueryStatus::kBadBoard);
  EXPECT_EQ(GetNodeStrategy(0, 1, turn, -1, a.data()), QueryStatus::kBadNode);
  EXPECT_EQ(CalcNodeEV(0, 0, turn, turn, a.data(), b.data()), QueryStatus::kBadBoard);
  EXPECT_EQ(CalcNodeEV(0, 99, turn, -1, a.data(), b.data()), QueryStatus::kBadNode);
}

// An imposed strategy reads back as the given weights over their sum; locked, it
// stays bitwise the same through 20 iterations of averaging.
TEST_F(NodeQueryTest, ImposedAndLockedStrategiesHold) {
  Build(RiverSpec(RiverBettingTree()));
  Solve(1);  // the solver's start chooses the averaging delay of a fresh tree
  game_tree->averaging_delay = 5;
  const int turn = Card("Qc"), river = Card("3s");
  Row bet(kCombos, 3.0), check(kCombos, 1.0);
  bet[0] = 0, check[0] = 0;  // a combination with no positive weight takes the uniform default
  ASSERT_EQ(SetNodeStrategy(0, 0, turn, river, bet.data()), QueryStatus::kOk);
  ASSERT_EQ(SetNodeStrategy(0, 1, turn, river, check.data()), QueryStatus::kOk);
  ASSERT_EQ(SetNodeLock(0, turn, river, true), QueryStatus::kOk);
  const Row before = Strategy(0, 0, turn, river);
  for (int c = 0; c < kCombos; ++c)
    if (game_tree->input_ranges[0][c] != 0 && !std::isnan(before[c])) {
      EXPECT_FLOAT_EQ(before[c], 0.75) << c;
    }
  Solve(20);
  ASSERT_GT(game_tree->iterations, game_tree->averaging_delay + 2);
  const Row after = Strategy(0, 0, turn, river);
  for (int c = 0; c < kCombos; ++c) {
    if (std::isnan(before[c])) continue;
    EXPECT_EQ(before[c], after[c]) << c;
  }
  // IP's node was not locked: it moved.
  EXPECT_NE(Strategy(1, 0, turn, river), Strategy(1, 1, turn, river));
}

// Combination locks: NaN and 0 leave a combination unlocked, anything else (also a
// negative value) locks it; a whole-node lock drops them; NaN off the hand list.
TEST_F(NodeQueryTest, ComboLocksReadBackAndGiveWayToANodeLock) {
  Build(RiverSpec(RiverBettingTree()));
  const int turn = Card("Qc"), river = Card("3s");
  const int as_ac = cards::ComboIndexOf(cards::ParseCards("AsAc"));
  const int ah_ad = cards::ComboIndexOf(cards::ParseCards("AhAd"));
  const int ks_kc = cards::ComboIndexOf(cards::ParseCards("KsKc"));
  const int qd_qc = cards::ComboIndexOf(cards::ParseCards("QdQc"));  // holds the board's Qc
  Row values(kCombos, 0.0);
  values[as_ac] = -2;
  values[ah_ad] = std::nan("");
  values[ks_kc] = 0.5;
  ASSERT_EQ(SetComboLocks(0, turn, river, values.data()), QueryStatus::kOk);
  Row locked(kCombos);
  ASSERT_EQ(GetLockedCombos(0, turn, river, locked.data()), QueryStatus::kOk);
  EXPECT_EQ(locked[as_ac], 1);
  EXPECT_EQ(locked[ah_ad], 0);
  EXPECT_EQ(locked[ks_kc], 1);
  EXPECT_TRUE(std::isnan(locked[qd_qc]));
  ASSERT_EQ(SetNodeLock(0, turn, river, true), QueryStatus::kOk);
  ASSERT_EQ(GetLockedCombos(0, turn, river, locked.data()), QueryStatus::kOk);
  EXPECT_EQ(locked[as_ac], 0);
  EXPECT_EQ(locked[ks_kc], 0);
  const storage::ComboLockRecord& record = *game_tree->nodes[0].regret_storage->LockRecord(0, 0);
  EXPECT_EQ(record.flags, storage::kLocked);
  EXPECT_EQ(record.Mask(), nullptr);
}

// With river strategy sums off, river nodes have no average storage: queries past
// the averaging delay read the current strategy.
TEST_F(NodeQueryTest, RiverQueriesWithoutStrategySums) {
  river_strategy_enabled = false;
  Build(RiverSpec(RiverBettingTree()));
  ASSERT_EQ(game_tree->nodes[0].average_storage, nullptr);
  Solve(1);
  game_tree->averaging_delay = 2;
  Solve(10);
  const int turn = Card("Qc"), river = Card("3s");
  const Row bet = Strategy(0, 0, turn, river);
  eval::ActionBuffers current(2);
  const ActionDefaults uniform(2, ActionDefaults::kUniform);
  game_tree->nodes[0].regret_storage->GetStrategy(current.data(), game_tree->root_turn, game_tree->root_river,
                                                  uniform.data());
  const int as_ac = cards::ComboIndexOf(cards::ParseCards("AsAc"));
  const int position = game_tree->board_tables->turns[game_tree->root_turn].rivers[game_tree->root_river].hand_index[as_ac];
  ASSERT_GE(position, 0);
  EXPECT_FLOAT_EQ(bet[as_ac], current[0].data[position]);
  const EV ev = NodeEV(0, 1, turn, river);
  EXPECT_FALSE(std::isnan(ev.ev[as_ac]));
  TreeStats stats;
  EXPECT_EQ(GatherTreeStats(-1, 0, stats), QueryStatus::kOk);
  EXPECT_GT(Mass(0, 1, turn, river), 0);
}

// The EV of a flop-tree query before its solve is refreshed: an edit marks the
// results out of date, so the split values a query above a split reads follow it.
TEST_F(NodeQueryTest, EditsMarkTheResultsOutOfDate) {
  Build(TurnSpec(Decision(0, 2, {Decision(1, 2, {Decision(0, 3, {Showdown(60), Fold(50)}), Fold(50)}), Decision(1, 2, {CheckDown(3, 50)})})));
  Solve(10);
  const int turn = Card("Qc");
  NodeEV(0, 0, turn, -1);
  // Make OOP always fold after the bet and call on every river of this turn.
  const int river_node = game_tree->nodes[1].children[0];
  const cards::CardMask board = cards::ParseCards("Td 9d 6h Qc");
  const Row one(kCombos, 1.0), zero(kCombos, 0.0);
  for (int river = 0; river < cards::kCardCount; ++river) {
    if (board & cards::CardBit(river)) continue;
    ASSERT_EQ(SetNodeStrategy(river_node, 0, turn, river, zero.data()), QueryStatus::kOk);
    ASSERT_EQ(SetNodeStrategy(river_node, 1, turn, river, one.data()), QueryStatus::kOk);
  }
  const double oop = WeightedMean(NodeEV(0, 0, turn, -1));
  EXPECT_NEAR(oop, Results().value[0], 1e-3);
}

// A storage whose allocation always fails.
class UnallocatableStorage final : public InertStorage {
 public:
  bool Allocate(int32_t) override { return false; }
};

// When the storages cannot get their memory, every query that reads or writes them
// answers so instead of reading unallocated rows.
TEST_F(NodeQueryTest, FailedAllocationIsReported) {
  Build(RiverSpec(RiverBettingTree()));
  game_tree->nodes[1].regret_storage = std::make_unique<UnallocatableStorage>();
  const int turn = Card("Qc"), river = Card("3s");
  Row a(kCombos), b(kCombos);
  EXPECT_EQ(GetNodeStrategy(0, 0, turn, river, a.data()), QueryStatus::kOutOfMemory);
  EXPECT_EQ(CalcNodeEV(0, 0, turn, river, a.data(), b.data()), QueryStatus::kOutOfMemory);
  EXPECT_EQ(CalcLineFrequency(0, 0, turn, river, a.data()), QueryStatus::kOutOfMemory);
  EXPECT_EQ(SetNodeStrategy(0, 0, turn, river, a.data()), QueryStatus::kOutOfMemory);
  EXPECT_EQ(SetComboLocks(0, turn, river, a.data()), QueryStatus::kOutOfMemory);
  EXPECT_EQ(GetLockedCombos(0, turn, river, a.data()), QueryStatus::kOutOfMemory);
  TreeStats stats;
  EXPECT_EQ(GatherTreeStats(-1, 0, stats), QueryStatus::kOutOfMemory);
}

}  // namespace
}  // namespace skarvel::engine::testing
