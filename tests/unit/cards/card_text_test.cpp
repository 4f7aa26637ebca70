/*
 * Pins the text form of card sets in both directions, parsing and printing, against bits built
 * here from a card's number. Accepted and rejected spellings are listed by hand, then seeded
 * random masks are printed and parsed back. No tables are set up first.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "cards/card_mask.h"

namespace skarvel::cards {
namespace {

// The number is rank + 13 * suit, so As is 12 + 13 * 3 = 51. Both characters must use the case of
// the tables searched.
CardMask Card(char rank, char suit) {
  int r = static_cast<int>(std::string_view(rank_chars).find(rank));
  int s = static_cast<int>(std::string_view(suit_chars).find(suit));
  return CardBit(r + 13 * s);
}

TEST(CardText, CardNumbering) {
  EXPECT_EQ(Card('2', 'c'), CardBit(0));
  EXPECT_EQ(Card('A', 'c'), CardBit(12));
  EXPECT_EQ(Card('2', 'd'), CardBit(13));
  EXPECT_EQ(Card('A', 's'), CardBit(51));
  EXPECT_EQ(ParseCards("As"), CardBit(51));
  EXPECT_EQ(DisplayCardNumber(0), 0);   // 2c
  EXPECT_EQ(DisplayCardNumber(13), 1);  // 2d
  EXPECT_EQ(DisplayCardNumber(51), 51);  // As
  EXPECT_EQ(DisplayCardNumber(12), 48);  // Ac
}

TEST(CardText, AcceptedSpellings) {
  const CardMask kd_as = Card('K', 'd') | Card('A', 's');
  for (const char* text : {"as kd", "AsKd", "AS KD ", "asKD", "Kd   As", "kDaS  "}) {
    EXPECT_EQ(ParseCards(text), kd_as) << text;
  }
  EXPECT_EQ(CardsToString(kd_as), "Kd As");
  EXPECT_EQ(ParseCards(""), 0u);
  EXPECT_EQ(CardsToString(0), "");
  // Output follows card number, not input order or rank: Tc is 8, 9h is 33 and Js is 48.
  EXPECT_EQ(CardsToString(ParseCards("tc 9H jS")), "Tc 9h Js");
}

TEST(CardText, RejectedTexts) {
  for (const char* text : {" As", "A s", "A", "As\tKd", "AsAs", "As as", "1s", "Ax", "AsK", "As,Kd", "10s", "Xs"}) {
    try {
      ParseCards(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "ERROR: invalid card\n") << text;
    }
  }
}

TEST(CardText, PrintParseRoundTrip) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    CardMask mask = rng() & ((CardMask{1} << 52) - 1);
    if (i % 3 == 0) mask &= rng();  // sparser sets too
    std::string text = CardsToString(mask);
    // Two characters a card plus separators give 3n - 1; the empty set needs its own case.
    EXPECT_EQ(text.size(), mask ? 3 * CardCount(mask) - 1 : 0u);
    EXPECT_EQ(ParseCards(text), mask) << text;
  }
  const CardMask deck = (CardMask{1} << 52) - 1;
  EXPECT_EQ(ParseCards(CardsToString(deck)), deck);
  EXPECT_EQ(CardsToString(deck).substr(0, 8), "2c 3c 4c");
}

}  // namespace
}  // namespace skarvel::cards
