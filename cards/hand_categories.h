#pragma once
// Hand categories of every combination on a board of three to five cards: a
// made-hand category and a draw category, for show_category_names and show_categories.
//
// Classifier card numbers: 51 - (4 * rank + suit), so 0 = As, 1 = Ah, 2 = Ad,
// 3 = Ac, 4 = Ks, ..., 51 = 2c; the suit code is number mod 4 (0 spades, 1 hearts,
// 2 diamonds, 3 clubs). The combinations' cards in this numbering come from
// category_combo_cards. Uses the plain evaluator (no low card, no custom order).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/hand_eval.h"

namespace skarvel::cards {

struct ClassifierBoard {
  std::int32_t cards[5];
  std::int32_t count;  // 3, 4 or 5
};

// Working entry per combination, in display order.
struct ClassifierCombo {
  std::int64_t value;  // 1 live, 0 touches the board; then the HandValue after evaluation
  std::uint16_t card1;
  std::uint16_t card2;
  std::uint16_t zero;
};

enum MadeHandCategory : int {
  kNothing = 0,
  kKingHigh,
  kAceHigh,
  kLowPair,
  kThirdPair,
  kSecondPair,
  kUnderpair,
  kTopPair,
  kTopPairTp,  // never produced
  kOverpair,
  kTwoPairMade,
  kTripsMade,
  kSet,
  kStraightMade,
  kFlushMade,
  kFullHouseMade,
  kTopFullHouse,
  kQuadsMade,
  kStraightFlushMade,
};
inline constexpr int kMadeHandCategoryCount = 19;
inline constexpr std::array<std::string_view, kMadeHandCategoryCount> made_hand_names = {
    "nothing",   "king_high", "ace_high",      "low_pair", "third_pair", "second_pair", "underpair",
    "top_pair",  "top_pair_tp", "overpair",    "two_pair", "trips",      "set",         "straight",
    "flush",     "fullhouse", "top_fullhouse", "quads",    "straight_flush"};

enum DrawCategory : int { kNoDraw = 0, kFourOutStraightDraw, kEightOutStraightDraw, kFlushDraw, kComboDraw };
inline constexpr int kDrawCategoryCount = 5;
inline constexpr std::array<std::string_view, kDrawCategoryCount> draw_names = {
    "no_draw", "4out_straight_draw", "8out_straight_draw", "flush_draw", "combo_draw"};

using CategoryArray = std::array<std::int32_t, kComboCount>;  // by HandOrder

// Classifier card number of a card number (rank + 13 * suit), and back.
constexpr int ClassifierCardOf(int card) { return 4 * (12 - CardRank(card)) + (3 - CardSuit(card)); }
constexpr int CardOfClassifierCard(int number) { return CardNumber(12 - number / 4, 3 - number % 4); }

// Utilities on classifier numbers and hand values.
constexpr int ClassifierRank(int number) { return 12 - number / 4; }
constexpr int ClassifierSuit(int number) { return number % 4; }
constexpr int ValueNibble(HandValue value, int k) { return int(value >> (16 - 4 * k)) & 0xf; }  // k 0..4
bool BoardHoldsCard(const ClassifierBoard& board, int number);
bool BoardIsPaired(const ClassifierBoard& board);
// The board's own value (3, 4 or 5 cards; 0 for other counts).
HandValue BoardValue(const ClassifierBoard& board);
// 2 x (distinct board ranks above the card's rank) + 1 when the board holds its rank.
int PairPosition(const ClassifierBoard& board, int number);
// Rank at the first of r1..r5 where the hand's nibble exceeds the board's (-1: none),
// and its high-card code: 200 for an ace, 100 for a king, else 0.
int FirstHigherRank(HandValue hand, HandValue board);
int HighCardCode(HandValue hand, HandValue board);

// Replaces the value of every live entry by the plain value of board plus combination
// (7, 6 or 5 cards for 5, 4 or 3 board cards; other counts change nothing).
void EvalCombosOnBoard(ClassifierCombo* combos, int combo_count, const std::int32_t* board_cards, int board_count);

// Made-hand code (category x 100) of one live, evaluated combination, given the
// board's own value. Throws std::runtime_error("ERROR: bug in hand classifier,
// please report!\n") for trips on a two-pair board, which the evaluator never yields.
int MadeHandCode(const ClassifierBoard& board, HandValue board_value, const ClassifierCombo& combo);

// Made-hand codes (category x 100) of all combinations; -1 for those touching the
// board. Throws as MadeHandCode does.
void ClassifyMadeHands(CategoryArray& out, ClassifierBoard board);
// Draw codes; on a five-card board returns at once, leaving out untouched.
void ClassifyDraws(CategoryArray& out, ClassifierBoard board);

// Appends the category names: the 19 made-hand names, each followed by a blank, a
// newline, the 5 draw names likewise, a newline.
void PrintCategoryNames(std::string& out);
// Appends the made-hand codes / 100 ("%d " each, then a newline) and the draw codes
// (the same) of all combinations on the board.
void PrintCategories(std::string& out, ClassifierBoard board);

}  // namespace skarvel::cards
