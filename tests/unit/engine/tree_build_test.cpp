/*
 * Checks how flat records become a game tree. Hand-written betting trees are flattened depth-first
 * by Records, and BuildTreeNodes is tested alone for node kinds, links, blocks and refusals.
 * PrepareGameTree is tested for what it adds from cards and ranges: masks, schedule, suit
 * relabelling and river layouts. InstallGameTree and CreateGameTree then put a tree into the
 * global game_tree, and FreeGameTree empties it. That global and the deck settings are shared by
 * the tests, so each test depends on the fixture's clean-up after the one before.
 */
#include "engine/tree_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cards/board_setup_error.h"
#include "cards/deck_distribution.h"
#include "engine/compression_pair.h"
#include "engine/tree_build_error.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BetOrCheckFromFlop;
using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Decision;
using testing::Fold;
using testing::Node;
using testing::Records;
using testing::Showdown;

// The base class frees game_tree and restores the card settings after each test, so a test may
// leave a tree installed or a deck distribution set.
class GameTreeBuildTest : public testing::EngineTreeTest {};

// Children per decision of the description, for the mean and largest child count.
void CountChildren(const Node& node, int& parents, int& children, int& largest) {
  if (node.children.empty()) return;
  ++parents;
  children += static_cast<int>(node.children.size());
  largest = std::max(largest, static_cast<int>(node.children.size()));
  for (const Node& child : node.children) CountChildren(child, parents, children, largest);
}

TEST_F(GameTreeBuildTest, NodesTakeKindsLinksAndTerminalRules) {
  const Node root = BetOrCheckFromFlop();
  GameTree tree;
  BuildTreeNodes(tree, Records(root));

  // Records numbers the nodes depth-first: 0 is the root, 1 to 7 are the bet branch with showdown
  // 6 and fold 7, and 8 to 13 are the check branch with showdown 13. The refusal test below edits
  // records by these numbers.
  ASSERT_EQ(tree.nodes.size(), 14u);
  EXPECT_EQ(tree.node_counts[kDecisionNode], 11);
  EXPECT_EQ(tree.node_counts[kShowdownNode], 2);
  EXPECT_EQ(tree.node_counts[kFoldNode], 1);
  // Record 1 is IP's node after the bet; its children are the call (2) and the fold.
  const GameNode& after_bet = tree.nodes[1];
  ASSERT_EQ(after_bet.children.size(), 2u);
  const GameNode& fold = tree.nodes[after_bet.children[1]];
  EXPECT_EQ(fold.kind, kFoldNode);
  EXPECT_EQ(fold.player, 1);  // the player who folded
  EXPECT_EQ(fold.street, 1);  // the street of the fold
  EXPECT_EQ(fold.amount, 50);
  EXPECT_EQ(fold.parent_node, &after_bet);
  // The records give terminals player and street -1, so the values seen here must come from the
  // builder: a showdown gets street 3 and the player of its parent.
  for (const GameNode& node : tree.nodes) {
    if (node.kind != kShowdownNode) continue;
    EXPECT_EQ(node.street, 3);
    EXPECT_EQ(node.player, tree.nodes[node.parent].player);
  }
  for (size_t i = 0; i < tree.nodes.size(); ++i)
    for (int32_t child : tree.nodes[i].children) EXPECT_EQ(tree.nodes[child].parent, static_cast<int32_t>(i));

  int parents = 0, children = 0, largest = 0;
  CountChildren(root, parents, children, largest);
  EXPECT_EQ(tree.max_children, largest);
  // Each node but the root is a child, so 11 decisions share 13 children: the mean is 13/11, and
  // the largest count, at the root and at record 1, is 2.
  EXPECT_DOUBLE_EQ(tree.mean_children, double(children) / parents);
  EXPECT_EQ(tree.max_amount, 60);
}

TEST_F(GameTreeBuildTest, TurnAndRiverRootsGetTheirBlocks) {
  // The flop all-in's showdown lies on the river but is no decision: no blocks.
  const Node root = Decision(0, 1,
                             {Decision(1, 1, {Showdown(300), Fold(50)}),
                              Decision(1, 1, {CheckDown(2, 50)})});
  GameTree tree;
  BuildTreeNodes(tree, Records(root));
  int turn_roots = 0, river_roots = 0;
  for (const GameNode& node : tree.nodes) {
    EXPECT_EQ(node.owns_blocks, 1);
    // A street's first node has a parent on an earlier street or no parent at all. The flop root
    // passes this test too but matches neither street below, so it must have no blocks.
    const bool parent_earlier = node.parent < 0 || tree.nodes[node.parent].street < node.street;
    if (node.street == 2 && parent_earlier) {
      ++turn_roots;
      EXPECT_NE(node.turn_mutexes, nullptr);
      EXPECT_NE(node.split_states, nullptr);
    } else if (node.street == 3 && parent_earlier && node.IsDecision()) {
      // IsDecision keeps out the showdown worth 300, which has street 3 below a flop parent and
      // would otherwise count as a second river root.
      ++river_roots;
      EXPECT_NE(node.split_states, nullptr);
      EXPECT_EQ(node.turn_mutexes, nullptr);
    } else {
      EXPECT_EQ(node.split_states, nullptr);
      EXPECT_EQ(node.turn_mutexes, nullptr);
    }
  }
  EXPECT_EQ(turn_roots, 1);
  EXPECT_EQ(river_roots, 1);
}

TEST_F(GameTreeBuildTest, RecordsThatAreNoFlattenedLineTreeAreRefused) {
  const std::vector<FlatNode> good = Records(BetOrCheckFromFlop());
  struct Case {
    const char* what;
    std::vector<FlatNode> records;
  };
  std::vector<Case> cases;
  cases.push_back({"no records", {}});
  cases.push_back({"terminal root", {{kShowdownNode, -1, -1, -1, 10}}});
  cases.push_back({"decision without children", {{kDecisionNode, -1, 0, 1, 0}}});
  // Copies the good records and applies one edit, so each case built with it breaks a single rule
  // and a missing refusal points to that rule.
  auto changed = [&](auto edit) {
    std::vector<FlatNode> records = good;
    edit(records);
    return records;
  };
  cases.push_back({"parent after the record", changed([](auto& r) { r[1].parent = 5; })});
  // Record 2 is an earlier decision, but its subtree ended with record 6; at record 9 the open
  // path is 0, 8, so only those two could be the parent.
  cases.push_back({"parent off the depth-first path", changed([](auto& r) { r[9].parent = 2; })});
  // Record 7 is the fold directly before record 8, so the order is fine and only the parent's kind
  // is wrong.
  cases.push_back({"terminal as parent", changed([](auto& r) { r[8].parent = 7; })});
  cases.push_back({"street past the river", changed([](auto& r) { r[4].street = 4; })});
  cases.push_back({"street going back", changed([](auto& r) { r[3].street = 1; })});
  cases.push_back({"deal marker", changed([](auto& r) { r[1].player = -1; })});
  cases.push_back({"unknown kind", changed([](auto& r) { r[8].kind = 3; })});
  cases.push_back({"amount not a number", changed([](auto& r) { r[7].amount = std::nan(""); })});
  for (const Case& c : cases) {
    GameTree tree;
    EXPECT_THROW(BuildTreeNodes(tree, c.records), TreeBuildError) << c.what;
  }
}

TEST_F(GameTreeBuildTest, RootStreetDecidesTheRootRecordsAndSchedule) {
  struct Case {
    Node root;
    int turn_card, river_card;
    bool has_turn, has_river;
    double alpha;
  };
  // All three cases pass both cards, and the root's street decides which are used: a flop root
  // ignores both, a turn root takes Qc, a river root takes both.
  const Case cases[] = {
      {BetOrCheckFromFlop(), Card("Qc"), Card("3s"), false, false, 1.5},
      {CheckDown(2, 60), Card("Qc"), Card("3s"), true, false, 1.5},
      {CheckDown(3, 60), Card("Qc"), Card("3s"), true, true, 4.0},
  };
  for (const Case& c : cases) {
    BuildSpec spec;
    spec.records = Records(c.root);
    spec.turn_card = c.turn_card;
    spec.river_card = c.river_card;
    PreparedTree prepared = PrepareGameTree(spec.Input());
    const GameTree& tree = *prepared.tree;
    EXPECT_EQ(tree.root_turn >= 0, c.has_turn);
    EXPECT_EQ(tree.root_river >= 0, c.has_river);
    const cards::CardMask flop = cards::ParseCards("Td 9d 6h");
    cards::CardMask board = flop;
    if (c.has_turn) board |= cards::CardBit(c.turn_card);
    if (c.has_river) board |= cards::CardBit(c.river_card);
    EXPECT_EQ(tree.flop_mask, flop);
    EXPECT_EQ(tree.board_mask, board);
    EXPECT_EQ(prepared.tree->schedule.average_alpha, c.alpha);
    EXPECT_EQ(prepared.tree->schedule.average_weight_cap,
              c.has_river ? std::numeric_limits<double>::max() : 262143.0);
    EXPECT_EQ(tree.flags, kNewTree);
    EXPECT_EQ(tree.data_version, 11);
    EXPECT_EQ(tree.iterations, 0);
    EXPECT_EQ(tree.input_ranges[0], spec.ranges[0]);
    EXPECT_EQ(tree.input_ranges[1], spec.ranges[1]);
    // The largest amount is 60 in each case, so the scale is 125/60, about 2.083.
    EXPECT_DOUBLE_EQ(tree.u16_scale, 125.0 / 60.0);
    EXPECT_EQ(tree.registry.subgame_root_of_node.size(), tree.nodes.size());
  }
}

// Ranges on the turn board Ah Kh Qh 2s must be relabelled by the board's own
// permutation: hearts -> clubs, spades -> diamonds, clubs -> hearts, diamonds ->
// spades. Clubs and diamonds are interchangeable there, spades are not.
TEST_F(GameTreeBuildTest, TurnTreeRangesTakeTheBoardsPermutation) {
  BuildSpec spec;
  spec.records = Records(CheckDown(2, 60));
  spec.flop = "Ah Kh Qh";
  spec.turn_card = Card("2s");
  spec.isomorphism = true;
  spec.ranges[0] = testing::RangeOf({});
  spec.ranges[1] = testing::RangeOf({});
  // Combos that a swap of clubs and diamonds turns into each other have equal weights, for example
  // JcTc and JdTd at 0.5, so that swap leaves the ranges unchanged. Combos with spades differ from
  // them: JsTs at 1.0 must turn up as JdTd in the tree, so a relabelling that mixed up spades
  // would be seen.
  const std::pair<const char*, double> oop[] = {{"JsTs", 1.0}, {"JcTc", 0.5}, {"JdTd", 0.5},
                                                {"9s9c", 0.3}, {"9s9d", 0.3}, {"9c9d", 0.7}};
  const std::pair<const char*, double> ip[] = {{"8s8c", 1.0}, {"8s8d", 1.0}, {"8c8d", 0.2},
                                               {"7s6s", 0.9}, {"7c6c", 0.4}, {"7d6d", 0.4}};
  for (const auto& [combo, weight] : oop) spec.ranges[0][cards::ComboIndexOf(cards::ParseCards(combo))] = weight;
  for (const auto& [combo, weight] : ip) spec.ranges[1][cards::ComboIndexOf(cards::ParseCards(combo))] = weight;

  PreparedTree prepared = PrepareGameTree(spec.Input());
  const GameTree& tree = *prepared.tree;
  ASSERT_GE(tree.root_turn, 0);
  const cards::TurnTables& turn = tree.board_tables->turns[tree.root_turn];
  EXPECT_EQ(turn.card, Card("2d"));
  const int user_suit_of[4] = {2, 3, 0, 1};  // tree suit -> user's suit
  auto user_combo = [&](cards::CardMask hand) {
    cards::CardMask user = 0;
    for (int card = 0; card < cards::kCardCount; ++card)
      if (hand & cards::CardBit(card))
        user |= cards::CardBit(cards::CardNumber(cards::CardRank(card), user_suit_of[cards::CardSuit(card)]));
    return cards::ComboIndexOf(user);
  };
  ASSERT_EQ(turn.hands.size(), tree.root_ranges.weights[0].size());
  int weighted = 0;
  for (size_t h = 0; h < turn.hands.size(); ++h) {
    for (int p = 0; p < 2; ++p) {
      const double expected = spec.ranges[p][user_combo(turn.hands[h])];
      EXPECT_FLOAT_EQ(tree.root_ranges.weights[p][h], float(expected)) << cards::CardsToString(turn.hands[h]);
      weighted += expected > 0;
    }
  }
  // The loop visits only hands the tree lists, so a dropped hand would escape the comparison; the
  // count shows that all 6 + 6 weighted combos were met.
  EXPECT_EQ(weighted, 12);
}

TEST_F(GameTreeBuildTest, RiverLayoutsCoverTheRiverDecisionsActionCounts) {
  // River decisions with one and two actions; the flop root has three, which no
  // river storage needs.
  const Node river = Decision(0, 3, {Decision(1, 3, {Showdown(80), Fold(60)}), Decision(1, 3, {Showdown(60)})});
  const Node root = Decision(0, 1, {Decision(1, 1, {Showdown(200), Fold(50)}),
                                    Decision(1, 1, {Decision(0, 2, {Decision(1, 2, {river})})}),
                                    Decision(1, 1, {Showdown(70), Fold(50)})});
  BuildSpec spec;
  spec.records = Records(root);
  PreparedTree prepared = PrepareGameTree(spec.Input());
  const GameTree& tree = *prepared.tree;
  ASSERT_EQ(tree.max_children, 3);
  // Layouts are indexed by action count, so a largest count of three needs slots 0 to 3; a slot
  // stays null when no river decision has that count.
  ASSERT_EQ(tree.river_layouts.size(), 4u);
  EXPECT_EQ(tree.river_layouts[0], nullptr);
  int64_t hands = 0;
  for (const auto& turn_counts : tree.board_tables->river_hand_counts)
    for (int32_t count : turn_counts) hands += count;
  EXPECT_EQ(tree.river_layouts[3], nullptr);
  for (int actions = 1; actions <= 2; ++actions) {
    const storage::RiverLayout* layout = tree.river_layouts[actions].get();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->action_count, actions);
    // The flop leaves 49 turn cards and each turn leaves 48 river cards, which gives 49 * 48 =
    // 2352 nodes; isomorphism is off, so no suits are merged.
    EXPECT_EQ(layout->subtree_count, 49);
    EXPECT_EQ(layout->node_count, 49 * 48);
    EXPECT_EQ(layout->entry_count, actions * hands);
  }
}

TEST_F(GameTreeBuildTest, RefusedBuildsLeaveTheCurrentTree) {
  BuildSpec good;
  good.records = Records(BetOrCheckFromFlop());
  CreateGameTree(good.Input());
  GameTree* const current = game_tree;
  const cards::DeckWeights weights_before = cards::canonical_deck_weights;

  BuildSpec no_payoff = good;
  // The tree's one terminal is worth 0, which leaves no positive amount to derive a scale from.
  no_payoff.records = Records(CheckDown(1, 0));
  EXPECT_THROW(PrepareGameTree(no_payoff.Input()), TreeBuildError);

  BuildSpec weightless = good;
  weightless.ranges[1] = testing::RangeOf({});
  EXPECT_THROW(PrepareGameTree(weightless.Input()), cards::BoardSetupError);

  // A deck distribution that weighs only the flop cards leaves nothing to deal.
  cards::deck_distribution.fill(0.0);
  for (const char* card : {"Td", "9d", "6h"}) cards::deck_distribution[Card(card)] = 1.0;
  // The distribution is global and would apply to later builds too, so this refusal is tried last.
  cards::deck_distribution_set = true;
  EXPECT_THROW(PrepareGameTree(good.Input()), cards::BoardSetupError);

  EXPECT_EQ(game_tree, current);
  EXPECT_EQ(cards::canonical_deck_weights, weights_before);
}

// The deck weights of suit s go to suit perm(s) of the tree (flop Ah Kh Qh:
// hearts -> clubs, clubs -> diamonds, diamonds -> hearts, spades stay), in the
// tree's own copy; the cards layer's scratch copy is left as it was.
TEST_F(GameTreeBuildTest, DeckWeightsFollowTheTreesSuitsInTheTree) {
  // Each card gets its own weight, so a weight that lands on a wrong card cannot pass for the
  // right one.
  for (int card = 0; card < cards::kCardCount; ++card) cards::deck_distribution[card] = 1.0 + card;
  cards::deck_distribution_set = true;
  BuildSpec spec;
  spec.records = Records(BetOrCheckFromFlop());
  spec.flop = "Ah Kh Qh";
  spec.isomorphism = true;
  // Each rank comes in all three pairs of spades, clubs and diamonds with equal weight, so the
  // ranges stay the same when these suits, absent from the flop, are swapped.
  spec.ranges[0] = testing::RangeOf({"AsAc", "AsAd", "AcAd", "JsJc", "JsJd", "JcJd"});
  spec.ranges[1] = testing::RangeOf({"TsTc", "TsTd", "TcTd", "9s9c", "9s9d", "9c9d"});
  const cards::DeckWeights before = cards::canonical_deck_weights;
  PreparedTree prepared = PrepareGameTree(spec.Input());
  EXPECT_EQ(cards::canonical_deck_weights, before);
  InstallGameTree(std::move(prepared));
  EXPECT_EQ(cards::canonical_deck_weights, before);
  const int tree_suit_of[4] = {1, 2, 0, 3};
  for (int card = 0; card < cards::kCardCount; ++card) {
    const int tree_card = cards::CardNumber(cards::CardRank(card), tree_suit_of[cards::CardSuit(card)]);
    EXPECT_EQ(game_tree->deck_weights[tree_card], 1.0 + card) << card;
  }
}

TEST_F(GameTreeBuildTest, InstallReplacesTheTreeAndFreeEmptiesIt) {
  FreeGameTree();  // no tree: nothing happens
  EXPECT_EQ(game_tree, nullptr);
  BuildSpec spec;
  spec.records = Records(CheckDown(3, 60));
  spec.turn_card = Card("Qc");
  spec.river_card = Card("3s");
  CreateGameTree(spec.Input());
  ASSERT_NE(game_tree, nullptr);
  EXPECT_EQ(game_tree->storage_iteration.load(), 0);
  EXPECT_EQ(game_tree->schedule.average_alpha, 4.0);
  EXPECT_EQ(game_tree->registry.subgame_root_of_node.size(), game_tree->nodes.size());

  // A different root street and node count make the replacement visible: alpha goes from 4.0 to
  // 1.5.
  spec.records = Records(BetOrCheckFromFlop());
  spec.turn_card = spec.river_card = -1;
  CreateGameTree(spec.Input());
  EXPECT_EQ(game_tree->nodes.size(), 14u);
  EXPECT_EQ(game_tree->schedule.average_alpha, 1.5);
  FreeGameTree();
  EXPECT_EQ(game_tree, nullptr);
}

}  // namespace
}  // namespace skarvel::engine
