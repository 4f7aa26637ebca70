// The per-hand results of a queried node: the traverser's value per unit of the
// opponent's compatible reach, and the weight of each hand.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

// Number of ways the board cards still to come can fall below a board of the
// tables: 1 on a river board, 44 - 4k on a turn board, (45 - 4k)(44 - 4k) on the
// flop (k the low rank the tables were built with).
double RemainingDeals(const cards::BoardTables& tables, int32_t turn, int32_t river);

// ev[i] = values[i] / S_i (0 when S_i <= 0) and weight[i] = S_i x RemainingDeals x
// own_reach[i], S_i the opponent's reach over hands sharing no card with hand i,
// over the hand list of board (turn, river).
void NodeResults(const GameTree& tree, eval::FloatBuffer& ev, eval::FloatBuffer& weight, int32_t turn,
                 int32_t river, const eval::FloatBuffer& values, const eval::FloatBuffer& reach,
                 const eval::FloatBuffer& own_reach);

}  // namespace skarvel::engine
