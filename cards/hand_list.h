// Hand lists in showdown order: the hands of a turn or river board, weakest first,
// with their strengths under the hole-card rule and the maps to the parent list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "cards/hand_eval.h"

namespace skarvel::cards {

// Strength of hole cards h1, h2 on `board_count` (4 or 5) board cards under the rule
// of must_use_hole_cards (0 any, 1 exactly one hole card, 2 both hole cards), with
// the low-card rule and the category order of RankHand.
HandValue HoleCardStrength(const std::uint8_t* board, int board_count, int h1, int h2, int rule);

// Tie-break key of hands of equal strength on a river board: ranks first, then the
// suits of the cards that the board holds.
std::uint16_t RiverSortKey(CardMask hand, CardMask board);

// Fills hands, strengths and copy_maps (sized to `weight` entries) of a record whose
// board is `board` and dealt card `card`, from the parent list and its 1326-entry
// position map: every parent hand off the board, weakest first; on a river board
// equal strengths are ordered by RiverSortKey, then parent order. Copy map k holds
// the parent position of each hand's suit twin (the dealt card's suit s exchanged
// with s + k). Returns the error text when a twin is not in the parent list.
[[nodiscard]] std::optional<std::string> BuildHandList(std::vector<CardMask>& hands,
                                                       std::vector<std::int32_t>& strengths,
                                                       std::vector<std::vector<std::int16_t>>& copy_maps,
                                                       CardMask board, int card, int weight,
                                                       const std::vector<CardMask>& parent_hands,
                                                       const std::vector<std::int16_t>& parent_index);

// The hand with the 13-bit fields of suits a and b exchanged.
constexpr CardMask SwapSuits(CardMask cards, int a, int b) {
  constexpr CardMask kField = 0x1fff;
  CardMask fa = (cards >> (kRankCount * a)) & kField, fb = (cards >> (kRankCount * b)) & kField;
  cards &= ~((kField << (kRankCount * a)) | (kField << (kRankCount * b)));
  return cards | fa << (kRankCount * b) | fb << (kRankCount * a);
}

}  // namespace skarvel::cards
