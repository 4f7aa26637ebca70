// Per-combination results of a node: conversions between a board's hand list and
// the 1326 combinations in ComboIndex order, the undoing of the suit
// canonicalisation of an isomorphic tree, and the writing of one action's values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cards/board_tables.h"
#include "engine/game_tree.h"
#include "eval/float_buffer.h"
#include "eval/vector_utils.h"

namespace skarvel::engine {

using eval::FloatBuffer;

// The values over the hand list of board (turn, river) placed at their
// combinations: 0 for combinations outside the list, NaN when flags bit 0 is set
// (eval::kZeroOutsideHandList, eval::kNaNOutsideHandList).
std::vector<float> NodeComboArrays(const cards::BoardTables& tables, const FloatBuffer& values, int32_t turn,
                                   int32_t river, int flags);
// NodeComboArrays widened to double.
std::vector<double> WidenComboValues(const cards::BoardTables& tables, const FloatBuffer& values, int32_t turn,
                                     int32_t river, int flags);

// out[c] := in[c'] as double, c' being c with every card in its canonical suit for
// the tree's flop and these dealt cards (card numbers, -1 none); a plain widening
// when the tree has no suit isomorphism.
void ExpandIsomorphicValues(const GameTree& tree, double* out, const float* in, int32_t turn_card, int32_t river_card);

// The canonical suit of each suit for the tree's flop and these dealt cards.
std::array<int, 4> CanonicalSuitMap(cards::CardMask flop, int32_t turn_card, int32_t river_card);

// A vector over the hand list of board (turn, river) from 1326 values.
void NodeRangeVector(FloatBuffer& out, const cards::BoardTables& tables, const double* values, int32_t turn,
                     int32_t river);

// Stores values as action a's regrets (and, with clear_average, zero strategy sums).
void SetStrategyValues(GameNode& node, int32_t turn, int32_t river, int32_t action, const FloatBuffer& values,
                       bool clear_average);

}  // namespace skarvel::engine
