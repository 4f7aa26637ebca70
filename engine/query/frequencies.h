// How often play reaches a node when both players follow the solved strategies:
// the joint reach weight of each combination at the node, w_j = (opponent reach
// that hand j can meet) x (own reach of hand j) x (deals still to come), whose sum
// is the probability mass of the node for its cards.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/query/query_support.h"

namespace skarvel::engine {

// out[c] (ComboIndex order) := the joint reach weight of combination c of `player`
// at the node on the board of these cards (-1 none; a node may stand before the
// card of its street, never after passing it); 0 outside the hand list and where
// the player's input range is 0. The sum is the same for both players.
// Both throw RemoteSolveError on a master with workers for nodes whose line
// passes a decision below the flop: those strategies are on the workers.
QueryStatus CalcLineFrequency(int player, int32_t node, int32_t turn_card, int32_t river_card, double* out);

// The summed mass of the node over a list of deals: one group per turn card, each
// entry turn card x 256 + river card. Deals of one group run in parallel. Cards
// without a record are refused (kBadBoard).
QueryStatus CalcFrequencyAllBoards(int32_t node, const std::vector<std::vector<uint16_t>>& groups, double& total);

}  // namespace skarvel::engine
