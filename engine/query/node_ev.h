// The expected value of every combination of one player at one node of the solved
// tree: an EV pass over the node's subtree from the reaches at the node.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"
#include "engine/query/query_support.h"

namespace skarvel::engine {

// The EV pass of `player` for the target (filled by the traversal into the
// target's buffers); tree.ev_target names it for the pass only. The caller holds
// solver_mutex and the storages are allocated. False when the target cannot be
// reached on its board.
bool NodeEVPass(GameTree& tree, int player, EVTarget& target);

// Per combination (ComboIndex order) the player's EV at the node, measured from the
// middle of the pot, and its weight: the opponent's compatible reach x the deals
// still to come x the combination's own reach. Both NaN outside the board's hand
// list and where the player's input range is 0. The cards (-1 none) are those the
// node's path dealt: a node may stand before the card of its street (a split, or
// a showdown whose later cards are not named), never after passing it.
// Refreshes the tree's results first (the split values of the last best-response
// pass stand for the subgames below a split).
// On a master with workers it throws RemoteSolveError: its subgames are elsewhere.
QueryStatus CalcNodeEV(int player, int32_t node, int32_t turn_card, int32_t river_card, double* ev,
                       double* weight);

}  // namespace skarvel::engine
