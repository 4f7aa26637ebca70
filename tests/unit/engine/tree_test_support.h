// Small game trees for the engine tests: a nested description of a betting tree
// flattened into the records the front end hands to the engine, ranges, and the
// card and evaluator tables the board set-up needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/flat_node.h"
#include "engine/game_tree.h"
#include "engine/tree_build.h"
#include "unit/cards/board_test_support.h"

namespace skarvel::engine::testing {

using cards::testing::Card;
using cards::testing::SettingsGuard;

// A node of a betting tree: a decision with its player, street and children, or
// a terminal with its amount.
struct Node {
  NodeKind kind = kDecisionNode;
  int player = 0;
  int street = 1;
  double amount = 0;
  std::vector<Node> children;
};

inline Node Decision(int player, int street, std::vector<Node> children) {
  return Node{kDecisionNode, player, street, 0, std::move(children)};
}
inline Node Showdown(double amount) { return Node{kShowdownNode, -1, -1, amount, {}}; }
inline Node Fold(double amount) { return Node{kFoldNode, -1, -1, amount, {}}; }

inline void AppendRecords(const Node& node, int parent, std::vector<FlatNode>& records) {
  const int index = static_cast<int>(records.size());
  records.push_back({node.kind, parent, node.kind == kDecisionNode ? node.player : -1,
                     node.kind == kDecisionNode ? node.street : -1, node.amount});
  for (const Node& child : node.children) AppendRecords(child, index, records);
}

inline std::vector<FlatNode> Records(const Node& root) {
  std::vector<FlatNode> records;
  AppendRecords(root, -1, records);
  return records;
}

// Check and check on a street, then the next street's node (or a showdown).
inline Node CheckDown(int street, double showdown_amount) {
  Node next = street == 3 ? Showdown(showdown_amount) : CheckDown(street + 1, showdown_amount);
  return Decision(0, street, {Decision(1, street, {std::move(next)})});
}

// From the flop: OOP bets 10 (IP calls into the turn, or folds) or checks down.
// Pot 100: the call leads to a check-down worth 60, the fold pays 50.
inline Node BetOrCheckFromFlop() {
  return Decision(0, 1,
                  {Decision(1, 1, {CheckDown(2, 60), Fold(50)}),
                   Decision(1, 1, {CheckDown(2, 50)})});
}

inline std::vector<double> RangeOf(std::initializer_list<const char*> combos, double weight = 1.0) {
  std::vector<double> range(cards::kComboCount, 0.0);
  for (const char* combo : combos) range[cards::ComboIndexOf(cards::ParseCards(combo))] = weight;
  return range;
}

// A handful of hands per player: small hand lists keep the card tables quick.
inline std::vector<double> OopRange() { return RangeOf({"AsAc", "AhAd", "KsKc", "QdQc", "7s6s", "8h7h", "5c4c"}); }
inline std::vector<double> IpRange() { return RangeOf({"JsJc", "JhJd", "AsKs", "AhKh", "3s3c", "9c8c", "KdQd"}); }

struct BuildSpec {
  std::vector<FlatNode> records;
  const char* flop = "Td 9d 6h";
  int turn_card = -1;
  int river_card = -1;
  std::vector<double> ranges[2] = {OopRange(), IpRange()};
  bool isomorphism = false;

  TreeBuildInput Input() const {
    TreeBuildInput input;
    input.records = records;
    const cards::CardMask flop_mask = cards::ParseCards(flop);
    int k = 0;
    for (int card = 0; card < cards::kCardCount; ++card)
      if (flop_mask & cards::CardBit(card)) input.flop_cards[k++] = card;
    input.turn_card = turn_card;
    input.river_card = river_card;
    input.ranges[0] = ranges[0].data();
    input.ranges[1] = ranges[1].data();
    input.isomorphism = isomorphism;
    return input;
  }
};

// Builds the card tables once; frees the tree, the worker weights and the card
// settings each test changed.
class EngineTreeTest : public cards::testing::BoardTest {
 protected:
  void TearDown() override {
    FreeGameTree();
    SetMasterWorkers({});
  }
  SettingsGuard settings_;
};

}  // namespace skarvel::engine::testing
