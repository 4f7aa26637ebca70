// The strategy of one action of a decision node, per combination.
#pragma once

#include <cstdint>

#include "engine/query/query_support.h"

namespace skarvel::engine {

// out[c] (ComboIndex order) := the probability with which combination c takes the
// action (a position in the node's child list) on the board of these cards (the
// cards the node's street needs, -1 for the others): the average strategy once the
// iteration count is above the averaging delay + 2, before that the current one.
// NaN outside the board's hand list; 0 where the acting player's input range is 0.
QueryStatus GetNodeStrategy(int32_t node, int32_t action, int32_t turn_card, int32_t river_card, double* out);

}  // namespace skarvel::engine
