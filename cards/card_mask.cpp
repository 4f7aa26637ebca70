/*
 * Converts between card text and 64-bit card sets. Parsing reads two characters at a time, turns
 * them into a rank and a suit index and sets the matching bit, with every failure going through
 * one throwing function. Printing walks the bits upwards, so its text parses back to the same set.
 */
#include "cards/card_mask.h"

#include <stdexcept>

namespace skarvel::cards {
namespace {

int RankOfChar(char c) {
  switch (c) {
    case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return c - '2';
    case 't': case 'T': return 8;
    case 'j': case 'J': return 9;
    case 'q': case 'Q': return 10;
    case 'k': case 'K': return 11;
    case 'a': case 'A': return 12;
    default: return -1;
  }
}

int SuitOfChar(char c) {
  switch (c) {
    case 'c': case 'C': return 0;
    case 'd': case 'D': return 1;
    case 'h': case 'H': return 2;
    case 's': case 'S': return 3;
    default: return -1;
  }
}

}  // namespace

void ThrowInvalidCard() { throw std::runtime_error("ERROR: invalid card\n"); }

CardMask ParseCards(std::string_view text) {
  CardMask cards = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    int rank = RankOfChar(text[i]);
    // A lone final rank such as "A" stops here, before text[i + 1] is read. Blanks are skipped
    // only after a card, so a leading one fails too.
    if (rank < 0 || i + 1 >= text.size()) ThrowInvalidCard();
    int suit = SuitOfChar(text[i + 1]);
    if (suit < 0) ThrowInvalidCard();
    CardMask bit = CardBit(CardNumber(rank, suit));
    if (cards & bit) ThrowInvalidCard();
    cards |= bit;
    i += 2;
    while (i < text.size() && text[i] == ' ') ++i;
  }
  return cards;
}

std::string CardsToString(CardMask cards) {
  std::string text;
  for (int card = 0; card < kCardCount; ++card) {
    if (!(cards & CardBit(card))) continue;
    if (!text.empty()) text += ' ';
    text += rank_chars[CardRank(card)];
    text += suit_chars[CardSuit(card)];
  }
  return text;
}

}  // namespace skarvel::cards
