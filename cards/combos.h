// The 1326 two-card combinations in their two numberings, and the 169 hand classes.
//
// ComboIndex: hi * (hi - 1) / 2 + lo over the two card numbers (hi > lo); used for
// all per-combination data inside the program.
// HandOrder: the same formula over the display card numbers; the order of every
// command that reads or prints 1326 values, the order of `hand_order`.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "cards/card_mask.h"

namespace skarvel::cards {

inline constexpr int kComboCount = 1326;
inline constexpr int kHandClassCount = 169;

// One player's weights, by ComboIndex.
using PlayerRange = std::array<double, kComboCount>;

constexpr int ComboIndexOfCards(int card_a, int card_b) {
  int hi = card_a > card_b ? card_a : card_b;
  int lo = card_a > card_b ? card_b : card_a;
  return hi * (hi - 1) / 2 + lo;
}

// ComboIndex of a mask holding exactly two cards.
constexpr int ComboIndexOf(CardMask two_cards) {
  return ComboIndexOfCards(63 - std::countl_zero(two_cards), std::countr_zero(two_cards));
}

// HandClass: cell 13 * row + col of the 13 x 13 grid (rank 0 = deuce first): a pair
// of rank r is (r, r), suited ranks lo < hi are (lo, hi), offsuit ones (hi, lo).
constexpr int HandClassOfCards(int card_a, int card_b) {
  int ra = CardRank(card_a), rb = CardRank(card_b);
  int hi = ra > rb ? ra : rb;
  int lo = ra > rb ? rb : ra;
  return CardSuit(card_a) == CardSuit(card_b) ? kRankCount * lo + hi : kRankCount * hi + lo;
}

namespace detail {
inline constexpr int kHandOrderTextSize = kComboCount * 5 - 1;

// Name of the combination with display numbers dhi > dlo: higher card first.
constexpr void WriteComboName(char* out, int dhi, int dlo) {
  out[0] = rank_chars[dhi / 4];
  out[1] = suit_chars[dhi % 4];
  out[2] = rank_chars[dlo / 4];
  out[3] = suit_chars[dlo % 4];
}

constexpr std::array<char, kHandOrderTextSize + 1> MakeHandOrderText() {
  std::array<char, kHandOrderTextSize + 1> text{};
  int h = 0;
  for (int dhi = 1; dhi < kCardCount; ++dhi) {
    for (int dlo = 0; dlo < dhi; ++dlo, ++h) {
      WriteComboName(&text[h * 5], dhi, dlo);
      text[h * 5 + 4] = h + 1 < kComboCount ? ' ' : '\0';
    }
  }
  return text;
}
inline constexpr auto kHandOrderText = MakeHandOrderText();

constexpr std::array<std::string_view, kComboCount> MakeComboNames() {
  std::array<std::string_view, kComboCount> names{};
  for (int h = 0; h < kComboCount; ++h) names[h] = std::string_view(&kHandOrderText[h * 5], 4);
  return names;
}

constexpr std::array<std::array<std::int32_t, kComboCount>, 2> MakeCategoryComboCards() {
  std::array<std::array<std::int32_t, kComboCount>, 2> cards{};
  int h = 0;
  for (int dhi = 1; dhi < kCardCount; ++dhi) {
    for (int dlo = 0; dlo < dhi; ++dlo, ++h) {
      cards[0][h] = 51 - dhi;
      cards[1][h] = 51 - dlo;
    }
  }
  return cards;
}
}  // namespace detail

// The 1326 combination names in HandOrder, separated by one blank:
// "2d2c 2h2c 2h2d 2s2c ... AsAc AsAd AsAh".
inline constexpr std::string_view hand_order(detail::kHandOrderText.data(), detail::kHandOrderTextSize);

// The same names one by one, by HandOrder.
inline constexpr std::array<std::string_view, kComboCount> combo_names = detail::MakeComboNames();

// By HandOrder: [0] = 51 - higher display number, [1] = 51 - lower display number
// (the classifier's card numbering, 0 = As .. 51 = 2c).
inline constexpr std::array<std::array<std::int32_t, kComboCount>, 2> category_combo_cards =
    detail::MakeCategoryComboCards();

// The ComboIndex values of one hand class, in HandOrder order (6, 4 or 12 of them).
struct HandClassCombos {
  std::int16_t count = 0;
  std::array<std::int16_t, 12> combos{};

  const std::int16_t* begin() const { return combos.data(); }
  const std::int16_t* end() const { return combos.data() + count; }
  int size() const { return count; }
};

// Tables built by InitComboTables, read-only afterwards.
extern const std::array<CardMask, kComboCount>& combo_masks;             // by HandOrder
extern const std::array<std::int16_t, kComboCount>& hand_order_to_combo;  // HandOrder -> ComboIndex
extern const std::array<std::int16_t, kComboCount>& combo_to_hand_order;  // ComboIndex -> HandOrder
extern const std::array<HandClassCombos, kHandClassCount>& hand_class_combos;  // by HandClass

// Builds the four tables above; call once at start-up before any command runs.
// Calling it again changes nothing.
void InitComboTables();

}  // namespace skarvel::cards
