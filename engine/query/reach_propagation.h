// Both players' reach at one node of the solved tree: the root ranges multiplied,
// along the node's path, by the acting player's strategy of each action taken,
// and carried into the turn's and the river's hand lists where the path deals
// them. No chance factor enters: the reach of a hand at a node is its root weight
// times its own player's action probabilities on the way.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/game_tree.h"
#include "engine/traverse/traversal_context.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

// From the node up to (not including) the root: each node's position in its
// parent's child list. The root's path is empty.
std::vector<int32_t> NodePath(const GameTree& tree, int32_t node);

// Walks from the context's node (an ancestor of target, or target itself, with the
// turn and river indices dealt so far; own_reach holds OOP's reach, reach IP's)
// down the path (consumed from its back) to target on board (turn, river) and
// leaves OOP's reach in out[0] and IP's in out[1]. False, with out untouched, when
// the path needs a card the indices do not give (a turn or river node passed on
// the way without its card), or does not end at target on that board. Reads
// strategies only; takes no lock.
bool PropagateReach(TraversalContext& context, const GameNode& target, int32_t turn, int32_t river,
                    std::vector<int32_t> path, eval::FloatBuffer out[2]);

// PropagateReach from the root with both players' root weights. The caller keeps
// the strategies stable (solver_mutex, or a parallel loop that holds it).
bool ReachToNode(GameTree& tree, eval::FloatBuffer out[2], int32_t node, int32_t turn, int32_t river);

}  // namespace skarvel::engine
