// Re-solving, from scratch, the forgotten subgame that holds one node for one
// dealt turn and river (solve_partial, explo_partial).
#pragma once

#include <cstdint>

namespace skarvel::engine {

// Allocates the storage of every node that lacks it; then, when a street of the
// current tree is forgotten, the node lies on it or later and the cards the
// node's street needs are given (turn and river cards in the user's suits, -1
// none), re-solves the subgame that holds the node with fresh storages and
// returns its last measured exploitability. 0 when nothing is re-solved (no tree,
// no forgotten street, a node before it, a card missing). Throws std::bad_alloc
// when the subgame's storage cannot be allocated.
double SolvePartialNode(int32_t node, int32_t turn_card, int32_t river_card);

}  // namespace skarvel::engine
