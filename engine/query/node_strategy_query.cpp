#include "engine/query/node_strategy_query.h"

#include <mutex>
#include <optional>
#include <vector>

#include "engine/forgotten_streets.h"
#include "engine/node_board.h"
#include "engine/solver_pass.h"
#include "engine/traverse/combo_results.h"

namespace skarvel::engine {

namespace {

// The action's strategy over the node's hand list, read from this process's
// storages under solver_mutex (and the turn card's mutex on the river).
QueryStatus ReadActionStrategy(GameTree& tree, GameNode& node, int32_t action, const cards::BoardIndices& board,
                               eval::FloatBuffer& out) {
  std::lock_guard lock(solver_mutex);
  if (node.regret_storage == nullptr) return QueryStatus::kNoStorage;
  eval::ActionBuffers strategy(node.ActionCount());
  {
    NodeSubtreeScope open(tree, node, board.turn, false);
    QueryStrategy(tree, node, board.turn, board.river, QueryAveragingBegun(tree, 2), strategy);
  }
  out = std::move(strategy[action]);
  return QueryStatus::kOk;
}

}  // namespace

QueryStatus GetNodeStrategy(int32_t node, int32_t action, int32_t turn_card, int32_t river_card, double* out) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  if (node < 0 || node >= static_cast<int32_t>(tree->nodes.size())) return QueryStatus::kBadNode;
  GameNode& record = tree->nodes[node];
  if (!record.IsDecision() || action < 0 || action >= record.ActionCount()) return QueryStatus::kBadNode;
  if (!AllocateStorageLocked(*tree)) return QueryStatus::kOutOfMemory;
  const std::optional<cards::BoardIndices> board = MapNodeBoard(*tree, node, turn_card, river_card);
  if (!board) return QueryStatus::kBadBoard;

  ResolveForgottenAncestor(*tree, node, board->turn, board->river, false);
  eval::FloatBuffer strategy;
  const QueryStatus status = ReadActionStrategy(*tree, record, action, *board, strategy);
  if (status != QueryStatus::kOk) return status;

  const std::vector<float> floats = NodeComboArrays(*tree->board_tables, strategy, board->turn, board->river, 1);
  ExpandIsomorphicValues(*tree, out, floats.data(), turn_card, river_card);
  const std::vector<double>& range = tree->input_ranges[record.player];
  for (int c = 0; c < cards::kComboCount; ++c)
    if (range[c] == 0) out[c] = 0;
  return QueryStatus::kOk;
}

}  // namespace skarvel::engine
