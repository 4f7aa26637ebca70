/*
 * Finds with what weight each hand of both players arrives at a node. The walk goes down from the
 * root one action at a time, multiplying the acting player's reach by the strategy of the action
 * taken and re-indexing both reaches whenever a card is dealt. The path is built from the target
 * upwards and consumed from its back, so the root's action comes first. River storages on the way
 * must already be open.
 */
#include "engine/query/reach_propagation.h"

#include <algorithm>

#include "engine/query/query_support.h"
#include "engine/traverse/node_strategy.h"

namespace skarvel::engine {

namespace {

// Root weights of a player over the root hand list (not normalised).
void CopyWeights(eval::FloatBuffer& out, const std::vector<float>& weights) {
  out.Release();
  out.count = static_cast<int32_t>(weights.size());
  out.EnsureAllocated(false);
  std::copy(weights.begin(), weights.end(), out.data);
}

// Re-indexes a present reach into a dealt card's hand list through the map from
// each of its hands to the list above; an absent reach stays absent.
void Deal(eval::FloatBuffer& reach, int32_t count, const std::vector<int16_t>& to_parent) {
  // Only the count follows the new hand list here, so the length stays right for a reach without
  // data.
  if (!reach.HasData()) {
    reach.count = count;
    return;
  }
  eval::FloatBuffer dealt;
  dealt.count = count;
  dealt.EnsureAllocated(false);
  // A map starting 0, 2, 5 gives the dealt list's first three hands the reaches at positions 0, 2
  // and 5 of the list above.
  dealt.Gather(reach, to_parent.data());
  reach = std::move(dealt);
}

void CopyReach(eval::FloatBuffer& out, const eval::FloatBuffer& reach) {
  out.Release();
  out.CopyFrom(reach);
}

}  // namespace

// Child positions, target first: going from the root to child 1 and then to its child 0 gives {0,
// 1}. The root itself has an empty path.
std::vector<int32_t> NodePath(const GameTree& tree, int32_t node) {
  std::vector<int32_t> path;
  for (const GameNode* current = &tree.nodes[node]; current->parent_node != nullptr;
       current = current->parent_node) {
    const std::vector<int32_t>& siblings = current->parent_node->children;
    const int32_t index = static_cast<int32_t>(current - tree.nodes.data());
    path.push_back(static_cast<int32_t>(std::find(siblings.begin(), siblings.end(), index) - siblings.begin()));
  }
  return path;
}

bool PropagateReach(TraversalContext& c, const GameNode& target, int32_t turn, int32_t river,
                    std::vector<int32_t> path, eval::FloatBuffer out[2]) {
  GameTree& tree = *c.tree;
  const cards::BoardTables& tables = *tree.board_tables;
  // Offset 0, so in average mode 1 the reaches switch to the average as soon as the iteration
  // count passes the delay.
  const bool average = QueryAveragingBegun(tree, 0);
  for (;;) {
    const GameNode& node = *c.node;
    // Tested before any deal, so a target on the turn with no turn card named is met with the
    // reaches from before that card.
    if (&node == &target && c.turn == turn && c.river == river) {
      CopyReach(out[0], c.own_reach);
      CopyReach(out[1], c.reach);
      return true;
    }
    // One card per round: a river node reached without a turn card gets the turn here and its
    // river card on the next round.
    if (node.street >= 2 && c.turn < 0) {
      if (turn < 0) return false;
      const cards::TurnTables& dealt = tables.turns[turn];
      const int32_t count = static_cast<int32_t>(dealt.hands.size());
      Deal(c.own_reach, count, dealt.copy_maps[0]);
      Deal(c.reach, count, dealt.copy_maps[0]);
      c.turn = turn;
      continue;
    }
    if (node.street == 3 && c.river < 0) {
      if (river < 0) return false;
      const cards::RiverTables& dealt = tables.turns[c.turn].rivers[river];
      const int32_t count = static_cast<int32_t>(dealt.hands.size());
      Deal(c.own_reach, count, dealt.copy_maps[0]);
      Deal(c.reach, count, dealt.copy_maps[0]);
      c.river = river;
      continue;
    }
    // An empty path here means the node was reached but the board differs, as when a turn card is
    // given for a flop node.
    if (!node.IsDecision() || path.empty() || node.regret_storage == nullptr) return false;
    const int32_t action = path.back();
    path.pop_back();
    if (action < 0 || action >= node.ActionCount()) return false;
    eval::ActionBuffers strategy(node.ActionCount());
    QueryStrategy(tree, node, c.turn, c.river, average, strategy);
    // own_reach belongs to player 0 throughout the walk; the other player's reach is unchanged by
    // this action.
    eval::FloatBuffer& acting = node.player == 0 ? c.own_reach : c.reach;
    eval::FloatBuffer product;
    // A hand arriving with 0.5 that takes the action 40% of the time goes on with 0.2.
    product.SetProduct(acting, strategy[action]);
    acting = std::move(product);
    c.node = &tree.nodes[node.children[action]];
  }
}

// Gives out[0] for player 0 and out[1] for player 1; on false neither has been written.
bool ReachToNode(GameTree& tree, eval::FloatBuffer out[2], int32_t node, int32_t turn, int32_t river) {
  TraversalContext root(&tree, &tree.nodes[0], tree.root_turn, tree.root_river);
  CopyWeights(root.own_reach, tree.root_ranges.weights[0]);
  CopyWeights(root.reach, tree.root_ranges.weights[1]);
  return PropagateReach(root, tree.nodes[node], turn, river, NodePath(tree, node), out);
}

}  // namespace skarvel::engine
