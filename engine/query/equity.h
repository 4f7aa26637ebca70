// Showdown equity of one range against another, combination by combination: the
// reach-weighted share of compatible opponent combinations a hand beats minus the
// share it loses to (ties 0), averaged over every card still to come. The front
// end shows (x + 1) / 2.
#pragma once

#include <cstdint>
#include <vector>

#include "cards/board_tables.h"
#include "cards/card_mask.h"
#include "cards/deck_distribution.h"
#include "engine/query/query_support.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

// One board of an equity walk: the tables (whose records weigh each dealt card as
// their deck weights say), the dealt turn and river indices (-1 none) and the
// opponent's reach over the board's hand list.
struct EquityContext {
  const cards::BoardTables* tables = nullptr;
  int32_t turn = -1;
  int32_t river = -1;
  eval::FloatBuffer reach;
};

// Per hand of the context's board: the opponent reach it beats minus the reach it
// loses to, with card removal, averaged over the cards still to come.
void EquityWalk(const EquityContext& context, eval::FloatBuffer& values);

// On the tree's card tables for the board of these cards (user's suits, -1 none):
// equity[c] := x of combination c of `player` (own range) against the opponent
// range, weight[c] := own weight x compatible opponent weight x deals to come;
// both NaN outside the board's hand list and where the player's input range is 0.
// Ranges and outputs are 1326 doubles in ComboIndex order.
QueryStatus GetNodeRanges(int player, int32_t turn_card, int32_t river_card, const double* own_range,
                          const double* opponent_range, double* equity, double* weight);

// The same on card tables of their own for a flop and a turn and river card (-1
// none, allowed by the low card, off the flop), with suit isomorphism off and the
// deck distribution as given; NaN where range 1's weight is 0. Needs no tree.
// Throws cards::BoardSetupError when the deck distribution gives no weight to the
// cards that can be dealt.
void CalcRangeEquity(cards::CardMask flop, int32_t turn_card, int32_t river_card, const std::vector<double>& range1,
                     const std::vector<double>& range2, std::vector<double>& out1, std::vector<double>& out2);

}  // namespace skarvel::engine
