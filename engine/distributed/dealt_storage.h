// A worker's look at its storages against its tree's deal: a worker must hold the
// values of exactly the subgames dealt to it. Storages made under another deal (an
// earlier tree's, another worker's) hold some of another worker's subgames and lack
// some of its own; its passes would then answer with values that no process solved.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"

namespace skarvel::engine {

// Whether the storages of the node (a decision node with storages; true otherwise)
// hold exactly the subgames that the tree's deal makes this process's.
bool NodeStorageFollowsDeal(const GameTree& tree, int32_t node);
// The same for every node of the tree.
bool StorageFollowsDeal(const GameTree& tree);

// Throw RemoteSolveError "holds another spot than its master (storage off its deal)",
// which makes the worker out of step, unless the storages of the whole tree, or of
// the node, follow the deal.
void CheckStorageFollowsDeal(const GameTree& tree);
void CheckNodeStorageFollowsDeal(const GameTree& tree, int32_t node);

}  // namespace skarvel::engine
