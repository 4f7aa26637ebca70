// Cards, card sets and their text form.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace skarvel::cards {

// A set of cards: bit n is card n. Card n = rank + 13 * suit, ranks 0..12 are
// deuce..ace, suits 0..3 are clubs, diamonds, hearts, spades. Bits 52..63 are 0.
using CardMask = std::uint64_t;

inline constexpr int kCardCount = 52;
inline constexpr int kRankCount = 13;
inline constexpr int kSuitCount = 4;

inline constexpr char rank_chars[] = "23456789TJQKA";
inline constexpr char suit_chars[] = "cdhs";

constexpr int CardNumber(int rank, int suit) { return rank + kRankCount * suit; }
constexpr int CardRank(int card) { return card % kRankCount; }
constexpr int CardSuit(int card) { return card / kRankCount; }
constexpr CardMask CardBit(int card) { return CardMask{1} << card; }
constexpr int CardCount(CardMask cards) { return std::popcount(cards); }

// Display card number 4 * rank + suit (2c = 0, 2d = 1, ..., As = 51); it only
// defines the display order of the combinations.
constexpr int DisplayCardNumber(int card) { return 4 * CardRank(card) + CardSuit(card); }

// Parses card text: rank then suit per card, either case, cards written together
// or each followed by blanks. Empty text is the empty set. Bad text, a repeated
// card, or any other separator throws through ThrowInvalidCard.
CardMask ParseCards(std::string_view text);

// Throws std::runtime_error("ERROR: invalid card\n").
[[noreturn]] void ThrowInvalidCard();

// The cards in bit order, upper-case rank and lower-case suit, one blank between
// cards ("Kd As"); the empty set gives "".
std::string CardsToString(CardMask cards);

// The board: flop (three cards), turn and river (one card each, or empty).
struct BoardCards {
  CardMask flop = 0;
  CardMask turn = 0;
  CardMask river = 0;
};

}  // namespace skarvel::cards
