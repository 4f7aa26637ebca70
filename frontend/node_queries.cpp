/*
 * Answers questions about a node by combining engine queries with the path from the node back to
 * the root. The resolvers turn path text into a reference that names the cards a query needs, and
 * CheckQuery turns a failed engine status into a command error. RangeAtNode multiplies a player's
 * starting range by the NodeStrategy of each of that player's actions on the way, and
 * RangeFraction sums the result. Two index orders are in use, combo order and hand order, and a
 * vector must be converted before it is read in the other.
 */
#include "frontend/node_queries.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/query/equity.h"
#include "engine/query/node_strategy_query.h"
#include "engine/solver_pass.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

bool TouchesBoard(int combo, cards::CardMask board) {
  return (cards::combo_masks[cards::combo_to_hand_order[combo]] & board) != 0;
}

}  // namespace

void CheckQuery(engine::QueryStatus status) {
  switch (status) {
    case engine::QueryStatus::kOk:
      return;
    case engine::QueryStatus::kNoTree:
      ThrowCommandError("missing/incorrect tree");
    case engine::QueryStatus::kBadNode:
    case engine::QueryStatus::kBadBoard:
      ThrowCommandError("incorrect path");
    case engine::QueryStatus::kOutOfMemory:
      ThrowCommandError("out of memory");
    case engine::QueryStatus::kNoStorage:
      ThrowCommandError("incomplete tree");
  }
  // Reached only by a status outside the listed ones.
  ThrowCommandError("incorrect path");
}

// The parent's street decides, so a node that has just opened a street may lack its card. In a
// tree that starts on the flop, r:0:c:c passes without a turn card, but r:0:c:c:c is refused
// because its parent is already on the turn.
void RequireNamedCards(const NodeRef& ref) {
  if (ref.node == nullptr || ref.node->parent == nullptr) return;
  const int parent_street = LineNodeStreet(*ref.node->parent);
  if ((parent_street >= 2 && ref.turn_card < 0) || (parent_street >= 3 && ref.river_card < 0))
    ThrowCommandError("incorrect path");
}

NodeRef ResolveNodeQueryPath(const std::string& path) {
  // The bare root has no line node, which NodeStrategy would dereference, so the first decision
  // stands in for it.
  const NodeRef ref = ParseNodePath(path == "r" ? "r:0" : path);
  RequireNamedCards(ref);
  return ref;
}

NodeRef ResolveDecisionPath(const std::string& path) {
  const NodeRef ref = ParseNodePath(path);
  // This also refuses a path that ends on a split: the card has to follow before the node counts
  // as a decision.
  if (!IsDecisionNode(ref)) ThrowCommandError("incorrect path");
  RequireNamedCards(ref);
  return ref;
}

// Drops a card that the node's street has not reached yet. For r:0:c:c:Qh:b30 the flop ancestors
// are queried with -1 and the turn nodes with Qh.
int32_t TurnCardFor(const LineNode& node, const NodeRef& ref) { return LineNodeStreet(node) >= 2 ? ref.turn_card : -1; }
int32_t RiverCardFor(const LineNode& node, const NodeRef& ref) {
  return LineNodeStreet(node) >= 3 ? ref.river_card : -1;
}

std::vector<double> ToHandOrder(const std::vector<double>& by_combo) {
  std::vector<double> row(cards::kComboCount);
  for (int h = 0; h < cards::kComboCount; ++h) row[h] = by_combo[cards::hand_order_to_combo[h]];
  return row;
}

std::vector<double> ToComboOrder(const std::vector<double>& by_hand) {
  std::vector<double> values(cards::kComboCount);
  for (int c = 0; c < cards::kComboCount; ++c) values[c] = by_hand[cards::combo_to_hand_order[c]];
  return values;
}

// Needs a reference with a node; action is a child position as ChildPosition counts it. The row is
// in combo order.
std::vector<double> NodeStrategy(const NodeRef& ref, int action) {
  std::vector<double> row(cards::kComboCount, 0.0);
  CheckQuery(engine::GetNodeStrategy(GameNodeIndex(*ref.node), action, TurnCardFor(*ref.node, ref),
                                     RiverCardFor(*ref.node, ref), row.data()));
  return row;
}

std::vector<double> RangeAtNode(int player, const NodeRef& ref) {
  std::vector<double> weights(tree_record.spot.ranges[player].begin(), tree_record.spot.ranges[player].end());
  // Lives until the function returns and so spans every strategy query of the walk; inside the
  // loop it would cover just one.
  const engine::QuerySnapshot snapshot;
  for (const LineNode* node = ref.node; node != nullptr && node->parent != nullptr; node = node->parent) {
    const LineNode& parent = *node->parent;
    // Only the player's own choices thin the range: a weight of 0.8 with action frequencies 0.5
    // and 0.25 ends as 0.1.
    if (parent.player != player) continue;
    const NodeRef parent_ref{&parent, ref.turn_card, ref.river_card, false};
    const std::vector<double> strategy = NodeStrategy(parent_ref, ChildPosition(parent_ref, node));
    for (int c = 0; c < cards::kComboCount; ++c) weights[c] *= strategy[c];
  }
  // Capped after the product, not before: a starting weight of 1.5 played at 0.5 gives 0.75.
  for (double& weight : weights) weight = std::min(weight, 1.0);
  return weights;
}

std::vector<double> RangeAtNode(int player, const std::string& path) {
  if (path.empty()) return RangeAtNode(player, NodeRef{});
  return RangeAtNode(player, ParseNodePath(path));
}

double RangeFraction(int player, const std::string& path) {
  const NodeRef ref = ParseNodePath(path);
  const std::vector<double> reached = RangeAtNode(player, ref);
  const std::vector<double> range = RangeAtNode(player, NodeRef{});
  const cards::CardMask board = NodeBoardMask(ref);
  double numerator = 0, denominator = 0;
  for (int c = 0; c < cards::kComboCount; ++c) {
    // Combos blocked by the board are left out of both sums. Two live combos of weight 1 that
    // arrive with 0.5 and 0.25 give 0.75 / 2 = 0.375.
    if (TouchesBoard(c, board)) continue;
    numerator += reached[c];
    denominator += range[c];
  }
  return numerator / denominator;
}

// Returns hand-order indices, not combo numbers. Only the cards of the reference are used, not its
// node.
std::vector<int> SortHandsForReport(const NodeRef& ref, int player) {
  const std::vector<double> ones(cards::kComboCount, 1.0);
  std::vector<double> key(cards::kComboCount), weight(cards::kComboCount);
  CheckQuery(engine::GetNodeRanges(player, ref.turn_card, ref.river_card, ones.data(), ones.data(), key.data(),
                                   weight.data()));
  const std::vector<double> by_hand = ToHandOrder(key);
  std::vector<int> ranking;
  for (int h = 0; h < cards::kComboCount; ++h)
    if (!std::isnan(by_hand[h])) ranking.push_back(h);
  std::stable_sort(ranking.begin(), ranking.end(), [&](int a, int b) { return by_hand[a] > by_hand[b]; });
  return ranking;
}

}  // namespace skarvel::frontend
