// The plain hand evaluator: three to seven cards to a HandValue.
//
// HandValue: bits 24..27 the category (or, from RankHand under a custom order, the
// category's position), bits 16..19, 12..15, 8..11, 4..7, 0..3 up to five rank
// nibbles, most significant first. Larger is better; compare as unsigned.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "cards/card_mask.h"

namespace skarvel::cards {

using HandValue = std::uint32_t;

enum HandCategory : int {
  kHighCard = 0,
  kPair = 1,
  kTwoPair = 2,
  kTrips = 3,
  kStraight = 4,
  kFlush = 5,
  kFullHouse = 6,
  kQuads = 7,
  kStraightFlush = 8,
};
inline constexpr int kHandCategoryCount = 9;

inline constexpr std::array<std::string_view, kHandCategoryCount> hand_type_names = {
    "highcard", "pair", "twopair", "trips", "straight", "flush", "fullhouse", "quads", "straightflush"};

inline constexpr std::array<std::string_view, kRankCount> rank_names = {
    "deuce", "trey", "four", "five", "six", "seven", "eight", "nine", "ten", "jack", "queen", "king", "ace"};
inline constexpr std::array<std::string_view, kRankCount> rank_names_plural = {
    "deuces", "treys", "fours", "fives", "sixes", "sevens", "eights",
    "nines", "tens", "jacks", "queens", "kings", "aces"};

constexpr int ValueCategory(HandValue value) { return static_cast<int>(value >> 24); }

// The evaluator's input: four 16-bit suit words (clubs bits 0..15, diamonds 16..31,
// hearts 32..47, spades 48..63); rank r of suit s is bit 16 * s + r.
using SuitWordMask = std::uint64_t;

constexpr SuitWordMask SuitWordBit(int card) { return SuitWordMask{1} << (16 * CardSuit(card) + CardRank(card)); }

constexpr SuitWordMask ToSuitWordMask(CardMask cards) {
  return (cards & 0x1fff) | ((cards >> 13 & 0x1fff) << 16) | ((cards >> 26 & 0x1fff) << 32) |
         ((cards >> 39 & 0x1fff) << 48);
}

// Builds the evaluator tables unless built already; true when they exist. Call once
// at start-up before any evaluation (not thread-safe against concurrent evaluation).
bool InitEvalTables();

// Plain value (no low-card rule, no custom order) of a mask holding exactly 7, 6,
// 5, 4 or 3 cards: the standard value of the best five cards. Three and four cards
// make no straight or flush.
HandValue Eval7Cards(SuitWordMask cards);
HandValue Eval6Cards(SuitWordMask cards);
HandValue Eval5Cards(SuitWordMask cards);
HandValue Eval4Cards(SuitWordMask cards);
HandValue Eval3Cards(SuitWordMask cards);

// Highest rank (0..12) of a 13-bit rank set; 0 for the empty set.
int TopCard(std::uint32_t rank_set);
// Number of ranks in a 13-bit rank set.
int RankCount(std::uint32_t rank_set);

// Lowest card of the first non-empty suit word (clubs, diamonds, hearts, spades):
// writes its face value 2..14 and suit 0..3 and returns that suit word; an empty
// mask returns 0 and writes nothing.
std::uint32_t LowestCard(SuitWordMask cards, int* face_value, int* suit);

}  // namespace skarvel::cards
