// Equities of ranges and the tree statistics against enumerations made without
// the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/query/equity.h"
#include "engine/query/node_edits.h"
#include "engine/query/node_strategy_query.h"
#include "engine/query/tree_stats.h"
#include "unit/engine/inert_storage.h"
#include "unit/engine/query_test_support.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine::testing {
namespace {

using Row = std::vector<double>;
constexpr int kCombos = cards::kComboCount;

class EquityQueryTest : public SolverTest {};

int CardOrNone(const char* text) { return text == nullptr ? -1 : Card(text); }

// Range equity on river, turn and flop boards is the enumerated showdown result;
// combinations touching the board or outside the hero's range are NaN.
TEST_F(EquityQueryTest, RangeEquityIsTheEnumeratedShowdown) {
  struct Case {
    const char* turn;
    const char* river;
  };
  const Row hero = RangeOf({"AsAc", "KhKd", "8c7c", "Qd2d", "9h9c", "Td5c"});
  const Row villain = RangeOf({"JsJc", "AhKh", "6c5c", "QcJc", "3d3c"}, 0.5);
  for (const Case& test : {Case{"Qs", "2h"}, Case{"Qs", nullptr}, Case{nullptr, nullptr}}) {
    const cards::CardMask flop = cards::ParseCards("Td 9d 6h");
    cards::CardMask board = flop;
    if (test.turn) board |= cards::ParseCards(test.turn);
    if (test.river) board |= cards::ParseCards(test.river);
    Row x, w;
    CalcRangeEquity(flop, CardOrNone(test.turn), CardOrNone(test.river), hero, villain, x, w);
    const Row expected = EnumeratedShowdown(board, hero, villain);
    const double deals = test.river ? 1 : test.turn ? 44 : 45 * 44;
    for (int c = 0; c < kCombos; ++c) {
      SCOPED_TRACE(c);
      if (std::isnan(expected[c])) {
        EXPECT_TRUE(std::isnan(x[c]) || hero[c] == 0 || (ComboMask(c) & board));
        continue;
      }
      EXPECT_NEAR(x[c], expected[c], 1e-5);
      double compatible = 0;
      for (int b = 0; b < kCombos; ++b)
        if (villain[b] > 0 && !(ComboMask(b) & (ComboMask(c) | board))) compatible += villain[b];
      EXPECT_NEAR(w[c], hero[c] * compatible * deals, 1e-3);
    }
    EXPECT_TRUE(std::isnan(x[cards::ComboIndexOf(cards::ParseCards("Td5c"))]));  // on the board
    EXPECT_TRUE(std::isnan(x[cards::ComboIndexOf(cards::ParseCards("AhAd"))]));  // not in the range
  }
}

// A board that plays for both: every result is a tie. Identical ranges: the
// weighted mean result is 0.
TEST_F(EquityQueryTest, TiesAndMirroredRanges) {
  const Row range = RangeOf({"AsAc", "KhKd", "8c7c", "3d2d"});
  Row x, w;
  CalcRangeEquity(cards::ParseCards("As Ks Qs"), Card("Js"), Card("Ts"), RangeOf({"2c3c", "4h5h"}),
                  RangeOf({"6c7c", "8h9h"}), x, w);
  EXPECT_EQ(x[cards::ComboIndexOf(cards::ParseCards("2c3c"))], 0.0);
  CalcRangeEquity(cards::ParseCards("Td 9d 6h"), Card("Qs"), Card("2h"), range, range, x, w);
  double mean = 0, total = 0;
  for (int c = 0; c < kCombos; ++c)
    if (!std::isnan(x[c])) mean += w[c] * x[c], total += w[c];
  EXPECT_NEAR(mean / total, 0.0, 1e-6);
}

// With a deck distribution, each river counts by its given weight; the weights of
// the last tree's canonical suits play no part.
TEST_F(EquityQueryTest, DeckDistributionAsGiven) {
  for (int card = 0; card < cards::kCardCount; ++card) {
    cards::deck_distribution[card] = 1.0 + (card % 7);
    cards::canonical_deck_weights[card] = card % 2;  // what a tree in other suits might have left
  }
  cards::deck_distribution_set = true;
  const Row hero = RangeOf({"AsAc", "KhKd", "8c7c"});
  const Row villain = RangeOf({"JsJc", "AhKh", "6c5c"});
  Row x, w;
  CalcRangeEquity(cards::ParseCards("Td 9d 6h"), Card("Qs"), -1, hero, villain, x, w);
  const Row expected =
      EnumeratedShowdown(cards::ParseCards("Td 9d 6h Qs"), hero, villain, &cards::deck_distribution);
  for (int c = 0; c < kCombos; ++c)
    if (!std::isnan(expected[c])) {
      EXPECT_NEAR(x[c], expected[c], 1e-5) << c;
    }
}

// The tree's tables give the same equities with suit isomorphism on and off.
TEST_F(EquityQueryTest, NodeRangesAgreeWithAndWithoutIsomorphism) {
  const Row hero = ClassRange({"AA", "KQs", "87s", "55"});
  const Row villain = ClassRange({"JJ", "AKs", "T9o"});
  Row results[2][2];
  for (int iso = 0; iso < 2; ++iso) {
    BuildSpec spec;
    spec.records = Records(CheckDown(2, 50));
    spec.flop = "Td 9d 6d";
    spec.turn_card = Card("2c");
    spec.ranges[0] = hero;
    spec.ranges[1] = villain;
    spec.isomorphism = iso == 1;
    Build(spec);
    results[iso][0].assign(kCombos, 0);
    results[iso][1].assign(kCombos, 0);
    ASSERT_EQ(GetNodeRanges(0, spec.turn_card, -1, hero.data(), villain.data(), results[iso][0].data(),
                            results[iso][1].data()),
              QueryStatus::kOk);
  }
  for (int c = 0; c < kCombos; ++c) {
    if (std::isnan(results[0][0][c])) {
      EXPECT_TRUE(std::isnan(results[1][0][c])) << c;
      continue;
    }
    EXPECT_NEAR(results[1][0][c], results[0][0][c], 1e-5) << c;
    EXPECT_NEAR(results[1][1][c], results[0][1][c], 1e-3) << c;
  }
}

class TreeStatsTest : public SolverTest {};

// Per street, decision nodes count every real board and information sets every
// hand of the acting player's range on it; suit isomorphism changes only the
// canonical count.
TEST_F(TreeStatsTest, CountsMatchAnEnumerationOfBoards) {
  const Row ranges[2] = {ClassRange({"AA", "KQs", "87s", "55"}), ClassRange({"JJ", "AKs", "T9o"})};
  const cards::CardMask board = cards::ParseCards("Td 9d 6d 2c");
  int64_t infosets[4] = {}, nodes[4] = {};
  // CheckDown(2): OOP and IP on the turn, OOP and IP on every river.
  for (int player = 0; player < 2; ++player) {
    for (int c = 0; c < kCombos; ++c)
      if (ranges[player][c] > 0 && !(ComboMask(c) & board)) infosets[2] += 1;
    for (int river = 0; river < cards::kCardCount; ++river) {
      if (board & cards::CardBit(river)) continue;
      if (player == 0) nodes[3] += 2;
      for (int c = 0; c < kCombos; ++c)
        if (ranges[player][c] > 0 && !(ComboMask(c) & (board | cards::CardBit(river)))) infosets[3] += 1;
    }
  }
  nodes[2] = 2;
  for (bool iso : {false, true}) {
    SCOPED_TRACE(iso);
    BuildSpec spec;
    spec.records = Records(CheckDown(2, 50));
    spec.flop = "Td 9d 6d";
    spec.turn_card = Card("2c");
    spec.ranges[0] = ranges[0];
    spec.ranges[1] = ranges[1];
    spec.isomorphism = iso;
    Build(spec);
    TreeStats stats;
    ASSERT_EQ(GatherTreeStats(-1, 0, stats), QueryStatus::kOk);
    for (int street : {1, 2, 3}) {
      EXPECT_EQ(stats.decision_nodes[street], nodes[street]) << street;
      EXPECT_EQ(stats.infosets[street], infosets[street]) << street;
      EXPECT_EQ(stats.infoset_actions[street], infosets[street]) << street;  // one action each
      EXPECT_EQ(stats.pure[street], infosets[street]) << street;
      EXPECT_EQ(stats.dominated[street], 0) << street;
    }
    if (iso) {
      EXPECT_LT(stats.canonical_decisions[3], stats.decision_nodes[3]);
    } else {
      EXPECT_EQ(stats.canonical_decisions[3], stats.decision_nodes[3]);
    }
  }
}

// A strategy of (1, 0) is pure with one dominated action per hand; uniform mixes
// are neither; the selector counts one player's nodes but the walk still carries
// the other's reach.
TEST_F(TreeStatsTest, PureAndDominatedActions) {
  BuildSpec spec;
  spec.records = Records(RiverBettingTree());
  spec.turn_card = Card("Qc");
  spec.river_card = Card("3s");
  Build(spec);
  const cards::CardMask board = cards::ParseCards("Td 9d 6h Qc 3s");
  int64_t hands[2] = {};
  for (int player = 0; player < 2; ++player)
    for (int c = 0; c < kCombos; ++c) hands[player] += spec.ranges[player][c] > 0 && !(ComboMask(c) & board);
  const Row one(kCombos, 1.0), zero(kCombos, 0.0);
  ASSERT_EQ(SetNodeStrategy(0, 0, spec.turn_card, spec.river_card, zero.data()), QueryStatus::kOk);
  ASSERT_EQ(SetNodeStrategy(0, 1, spec.turn_card, spec.river_card, one.data()), QueryStatus::kOk);
  TreeStats oop;
  ASSERT_EQ(GatherTreeStats(0, 0, oop), QueryStatus::kOk);
  // OOP: the root (pure check) and the node facing IP's raise after the bet and the
  // one facing IP's bet after the check (uniform mixes).
  EXPECT_EQ(oop.decision_nodes[3], 3);
  EXPECT_EQ(oop.infosets[3], 3 * hands[0]);
  EXPECT_EQ(oop.pure[3], hands[0]);
  EXPECT_EQ(oop.dominated[3], hands[0]);
  // After the imposed check nothing reaches the node facing the raise.
  EXPECT_EQ(oop.reachable_infosets[3], 2 * hands[0]);
  TreeStats ip;
  ASSERT_EQ(GatherTreeStats(1, 0, ip), QueryStatus::kOk);
  EXPECT_EQ(ip.decision_nodes[3], 2);
  EXPECT_EQ(ip.pure[3], 0);
  // Reach is the acting player's own: IP reaches both nodes, even the one after a
  // bet OOP never makes.
  EXPECT_EQ(ip.reachable_infosets[3], 2 * hands[1]);
  std::string report;
  ASSERT_EQ(TreeStatsReport(1, 0.05, report), QueryStatus::kOk);
  EXPECT_EQ(report.substr(0, report.find('\n')), "epsilon 0.05 (5%) | IP");
}

// A river storage that keeps its subtrees coded can be read only while the query
// has them open. One that reads such a storage closed fails with an error instead
// of ending the process in the storage: also show_stats, whose turn cards run in
// parallel.
TEST_F(TreeStatsTest, ClosedRiverStorageFailsTheQuery) {
  struct ClosedStorage : InertStorage {
    bool Allocate(int32_t) override { return true; }
    bool IsReadable(int32_t) const override { return false; }
  };
  BuildSpec spec;
  spec.records = Records(CheckDown(1, 50));
  Build(spec);
  TreeStats stats;
  ASSERT_EQ(GatherTreeStats(-1, 0, stats), QueryStatus::kOk);
  int32_t river_node = 0;
  while (game_tree->nodes[river_node].street != 3 || !game_tree->nodes[river_node].IsDecision()) ++river_node;
  game_tree->nodes[river_node].regret_storage = std::make_unique<ClosedStorage>();
  EXPECT_THROW(GatherTreeStats(-1, 0, stats), std::logic_error);
  Row strategy(kCombos, 0.0);
  EXPECT_THROW(GetNodeStrategy(river_node, 0, Card("2c"), Card("3s"), strategy.data()), std::logic_error);
  EXPECT_EQ(GetNodeStrategy(0, 0, -1, -1, strategy.data()), QueryStatus::kOk);
}

}  // namespace
}  // namespace skarvel::engine::testing
