// The board side of a game tree: the flop in the user's suits, the isomorphism
// switch, the board tables built on the canonical board, the root's turn and river
// records and the root ranges. The engine's GameTree holds one.
#pragma once

#include <array>
#include <vector>

#include "cards/board_tables.h"
#include "cards/card_mask.h"
#include "cards/root_ranges.h"

namespace skarvel::cards {

// Positions of dealt cards in the board tables; -1 where not dealt or not found.
struct BoardIndices {
  int turn = -1;   // index into BoardTables::turns
  int river = -1;  // index into that turn's rivers
};

// The records of a turn and a river card (user's suits, -1 absent) in tables built
// for `flop` (user's suits) with isomorphism on or off. A river is found only
// through its turn: without a turn record the river index is -1.
BoardIndices LookupBoardIndices(const BoardTables& tables, CardMask flop, bool isomorphism_on, int turn_card,
                                int river_card);

struct TreeBoard {
  CardMask flop = 0;   // user's suits
  CardMask board = 0;  // flop, turn and river of the root, user's suits
  bool isomorphism_on = false;
  int turn_card = -1;   // root's turn card in the tree's suits, -1 for a flop root
  int river_card = -1;  // root's river card in the tree's suits, -1 unless a river root
  BoardTables tables;
  int root_turn = -1;   // record of the root's turn, -1 for a flop root
  int root_river = -1;  // record of the root's river, -1 unless a river root
  RootRanges root_ranges;
  std::array<double, 2> max_weight{};  // largest canonical weight per player, at least 0

  BoardIndices LookupBoardIndices(int turn_card, int river_card) const {
    return cards::LookupBoardIndices(tables, flop, isomorphism_on, turn_card, river_card);
  }
  // A 1326-entry range (ComboIndex order) in the tree's suits for these dealt cards.
  std::vector<double> CanonicalizeRange(const double* range, int turn_card, int river_card) const;
  // The hand list of the root board (flop, turn or river list).
  const std::vector<CardMask>& RootHands() const;
};

// Sets up the board side of a tree. Cards are in the user's suits; root_street is the
// street of the tree's root (1 flop, 2 turn, 3 river): the turn card counts only from
// 2 on, the river card only at 3. Ranges are 1326 doubles by ComboIndex. With
// isomorphism the board and ranges are relabelled to canonical suits, and a deck
// distribution, when set, is copied into canonical_deck_weights in those suits
// (without isomorphism as it is). Throws BoardSetupError for a board that is not a
// three-card flop with distinct turn and river cards, a missing suit twin, ranges
// that give a player no card-disjoint opponent weight, or a deck distribution that
// gives the dealt cards no weight.
TreeBoard SetupBoardAndRanges(CardMask flop, int turn_card, int river_card, int root_street,
                              const double* oop_range, const double* ip_range, bool isomorphism);

}  // namespace skarvel::cards
