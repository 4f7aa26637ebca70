#include "engine/query/partial_solve.h"

#include "engine/forgotten_streets.h"
#include "engine/game_tree.h"
#include "engine/node_board.h"
#include "engine/storage_alloc.h"

namespace skarvel::engine {

double SolvePartialNode(int32_t node, int32_t turn_card, int32_t river_card) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return 0;
  // The kept streets' storage; the re-solve itself needs only the subgame's.
  EnsureStorageAllocated(*tree);
  const cards::BoardIndices board = LookupBoardIndices(*tree, turn_card, river_card);
  return ResolveForgottenAncestor(*tree, node, board.turn, board.river, true);
}

}  // namespace skarvel::engine
