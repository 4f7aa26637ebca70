/*
 * Computes what each hand of one player is worth at a chosen node. The query maps the caller's
 * cards to board indices, refreshes the tree's results and re-solves a forgotten subgame where
 * needed; after that the pass carries both root ranges down to the node and runs the EV traversal
 * from there. The traversal leaves its answer in the target's buffers, indexed by the board's hand
 * list, and these are widened to the caller's combinations last.
 */
#include "engine/query/node_ev.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/forgotten_streets.h"
#include "engine/query/reach_propagation.h"
#include "engine/solver_pass.h"
#include "engine/traverse/combo_results.h"
#include "engine/traverse/ev_target.h"
#include "engine/traverse/pass_runner.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_storage_walk.h"

namespace skarvel::engine {

namespace {

void CopyWeights(eval::FloatBuffer& out, const std::vector<float>& weights) {
  out.Release();
  out.count = static_cast<int32_t>(weights.size());
  out.EnsureAllocated(false);
  std::copy(weights.begin(), weights.end(), out.data);
}

// Two steps: the hand-list values are spread over combination order with NaN in the gaps, then
// carried over to the user's own suits. Hence both the board indices and the cards as the caller
// gave them are needed.
void ToCombos(const GameTree& tree, const eval::FloatBuffer& values, int32_t turn, int32_t river, int32_t turn_card,
              int32_t river_card, double* out) {
  const std::vector<float> floats = NodeComboArrays(*tree.board_tables, values, turn, river, eval::kNaNOutsideHandList);
  ExpandIsomorphicValues(tree, out, floats.data(), turn_card, river_card);
}

}  // namespace

bool NodeEVPass(GameTree& tree, int player, EVTarget& target) {
  GameNode& node = *target.node;
  PassRunner pass(tree, {kEvPass, player, &target});

  // The river subtree of a river target stays open for the whole pass: the reach
  // propagation reads the strategies of its nodes above the target too.
  const RiverCloseCheck closes(tree);
  // An optional, so that the storages can be closed by hand before the failure check; if an
  // exception leaves early, its destructor closes them.
  std::optional<RiverStoragesOpen> open;
  if (target.river >= 0) open.emplace(tree, RiverRootAbove(node), target.turn, false, true);

  eval::FloatBuffer reach[2];
  {
    // The walk starts with player 0 in own_reach and player 1 in reach whichever player is asked
    // for, so reach[] is indexed by player number afterwards.
    TraversalContext root(&tree, &tree.nodes[0], tree.root_turn, tree.root_river);
    CopyWeights(root.own_reach, tree.root_ranges.weights[0]);
    CopyWeights(root.reach, tree.root_ranges.weights[1]);
    const int32_t index = static_cast<int32_t>(&node - tree.nodes.data());
    if (!PropagateReach(root, node, target.turn, target.river, NodePath(tree, index), reach)) return false;
  }

  TraversalContext c(&tree, &node, target.turn, target.river);
  if (target.turn >= 0 && target.river >= 0) {
    const cards::RiverTables& river = tree.board_tables->turns[target.turn].rivers[target.river];
    // Takes the opponent's reach, so it has to come before the moves into RunPhases empty the
    // array.
    ResetRiverBatch(ThreadRiverBatch(), river, &reach[1 - player], 0);
  }
  // Phase 2 takes up the subgames' values and captures the target's.
  pass.RunPhases(c, std::move(reach[player]), std::move(reach[1 - player]));
  // Closing comes before the check so that a failure in this close is reported too.
  open.reset();
  closes.ThrowIfFailed();
  return true;
}

QueryStatus CalcNodeEV(int player, int32_t node, int32_t turn_card, int32_t river_card, double* ev,
                       double* weight) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  RefuseOnMaster("values at a node");
  // The split values the results leave and the EV pass read the same strategies.
  const QuerySnapshot snapshot;
  if (node < 0 || node >= static_cast<int32_t>(tree->nodes.size()) || player < 0 || player > 1)
    return QueryStatus::kBadNode;
  const std::optional<cards::BoardIndices> board = MapQueryCards(*tree, turn_card, river_card);
  if (!board) return QueryStatus::kBadBoard;
  if (!UpdateResults(*tree)) return QueryStatus::kOutOfMemory;
  ResolveForgottenAncestor(*tree, node, board->turn, board->river, false);

  EVTarget target;
  target.node = &tree->nodes[node];
  target.turn = board->turn;
  target.river = board->river;
  // The outputs are written only below this point; any earlier return leaves ev and weight as the
  // caller passed them.
  if (!NodeEVPass(*tree, player, target)) return QueryStatus::kBadBoard;
  // A target the pass never completed (its values come from elsewhere) has no result.
  if (target.ev.count == 0) return QueryStatus::kBadBoard;

  ToCombos(*tree, target.ev, board->turn, board->river, turn_card, river_card, ev);
  ToCombos(*tree, target.weight, board->turn, board->river, turn_card, river_card, weight);
  const std::vector<double>& range = tree->input_ranges[player];
  // Runs after the expansion because the input range is indexed by the same combinations as the
  // outputs.
  for (int c = 0; c < cards::kComboCount; ++c)
    if (range[c] == 0) ev[c] = weight[c] = std::numeric_limits<double>::quiet_NaN();
  return QueryStatus::kOk;
}

}  // namespace skarvel::engine
