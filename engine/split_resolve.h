// Re-solving every split subgame of a street together (solve_all_splits), from
// the reach the split entries keep, for as many iterations as the tree has run,
// after which the tree is whole again.
#pragma once

#include "engine/game_tree.h"

namespace skarvel::engine {

// solve_all_splits on the current tree (nothing without one). A forgotten street
// is rebuilt first. Refused when the tree has no split subgames of the street,
// and for rivers after the turns were forgotten (re-solving the rivers alone
// would leave the turn street unsolved). Throws std::bad_alloc when the storage
// cannot be allocated; nothing runs then.
void ResolveAllSplits(int street);

// Runs the street's split subgames (2 turns, 3 rivers) as subgames of their own,
// all in step, for max(iterations, 1) CFR iterations counted from 0, each from
// the reach its split entry keeps; the tree's iteration count stays. Afterwards
// the split entries accumulate reach again and no street is forgotten. Every
// storage of the tree must exist. Only the subgames solved in this process run:
// a worker re-solves its own, a master with workers none (its workers run the
// same line). Throws std::bad_alloc when the storage cannot be allocated.
void ResolveSplits(GameTree& tree, int street);

}  // namespace skarvel::engine
