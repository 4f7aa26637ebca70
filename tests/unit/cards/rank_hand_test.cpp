#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cards/hand_eval.h"
#include "cards/hand_settings.h"
#include "cards/rank_hand.h"

namespace skarvel::cards {
namespace {

std::vector<std::uint8_t> Cards(std::string_view text) {
  std::vector<std::uint8_t> cards;
  CardMask mask = ParseCards(text);
  for (int c = 0; c < kCardCount; ++c) {
    if (mask & CardBit(c)) cards.push_back(static_cast<std::uint8_t>(c));
  }
  return cards;
}

HandValue Rank(std::string_view text) {
  auto cards = Cards(text);
  return RankHand(cards.data(), static_cast<int>(cards.size()));
}

HandValue Plain(std::string_view text) {
  SuitWordMask mask = ToSuitWordMask(ParseCards(text));
  switch (CardCount(ParseCards(text))) {
    case 5: return Eval5Cards(mask);
    case 6: return Eval6Cards(mask);
    default: return Eval7Cards(mask);
  }
}

void SetOrder(const std::vector<std::string>& names) { ASSERT_TRUE(ParseHandTypeOrder(names)); }

// Every test leaves the settings as it found them: full deck, identity order.
class RankHandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitEvalTables()); }
  void TearDown() override {
    SetLowRank(0);
    ReadHandTypeOrder();
  }
};

TEST_F(RankHandTest, PlainSettingsGiveThePlainValue) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> deck(52);
    for (int c = 0; c < 52; ++c) deck[c] = static_cast<std::uint8_t>(c);
    std::shuffle(deck.begin(), deck.end(), rng);
    int n = 3 + i % 5;
    SuitWordMask mask = 0;
    for (int k = 0; k < n; ++k) mask |= SuitWordBit(deck[k]);
    HandValue plain = n == 3 ? Eval3Cards(mask)
                      : n == 4 ? Eval4Cards(mask)
                      : n == 5 ? Eval5Cards(mask)
                      : n == 6 ? Eval6Cards(mask)
                               : Eval7Cards(mask);
    ASSERT_EQ(RankHand(deck.data(), n), plain);
  }
}

TEST_F(RankHandTest, BadInputGivesZero) {
  auto cards = Cards("AsKsQsJsTs9s8s");
  EXPECT_EQ(RankHand(cards.data(), 2), 0u);
  EXPECT_EQ(RankHand(cards.data(), 8), 0u);
  std::uint8_t off_deck[5] = {0, 1, 2, 3, 52};
  EXPECT_EQ(RankHand(off_deck, 5), 0u);
  std::uint8_t repeated[5] = {0, 1, 2, 3, 3};
  EXPECT_EQ(RankHand(repeated, 5), 0u);
}

TEST_F(RankHandTest, LowCardAceLowStraight) {
  ASSERT_TRUE(SetLowRank(4));  // six is the lowest card
  EXPECT_EQ(Rank("As6d7h8c9s"), 0x4030000u);
  EXPECT_EQ(Rank("As6d7h8c9sKdQc"), 0x4030000u);
  EXPECT_EQ(Rank("As6d7h8c9sTd"), 0x4080000u);     // ten present: the plain six-to-ten
  EXPECT_EQ(Rank("As6s7s8s9s"), 0x8030000u);       // in one suit: straight flush
  EXPECT_EQ(Rank("As6s7s8s9sKdKh"), 0x8030000u);
  EXPECT_EQ(Rank("As6s7s8sKs9d"), Plain("As6s7s8sKs9d"));  // flush; the nine is off-suit
  EXPECT_EQ(ValueCategory(Rank("As6s7s8sKs9d")), kFlush);
  EXPECT_EQ(Rank("AsAd6h7c8s9d"), 0x4030000u);     // beats the pair
  EXPECT_EQ(Rank("AsAdAh6c7s8d9c"), 0x4030000u);   // beats trips
  // The short-deck straight is the lowest straight: below six to ten.
  EXPECT_LT(Rank("As6d7h8c9s"), Rank("6d7h8c9sTd"));
  EXPECT_GT(Rank("As6d7h8c9s"), Rank("AsAdAh6c7s8d"));
  // The full deck keeps its own rules: A6789 is ace high.
  ASSERT_TRUE(SetLowRank(0));
  EXPECT_EQ(ValueCategory(Rank("As6d7h8c9s")), kHighCard);
  EXPECT_EQ(Rank("As2d3h4c5s"), 0x4030000u);
  // With the deuce out: A3456.
  ASSERT_TRUE(SetLowRank(1));
  EXPECT_EQ(Rank("As3d4h5c6sKd"), 0x4030000u);
  EXPECT_EQ(Rank("As3d4h5c6s7d"), 0x4050000u);
}

TEST_F(RankHandTest, LowCardFollowsTheCategoryOrder) {
  ASSERT_TRUE(SetLowRank(4));
  // Straight placed below trips: trips stay, pairs still become the straight.
  SetOrder({"highcard", "pair", "twopair", "straight", "trips", "fullhouse", "flush", "quads", "straightflush"});
  EXPECT_EQ(Rank("AsAdAh6c7s8d9c"), (4u << 24) | (Plain("AsAdAh6c7s8d9c") & 0xffffff));  // trips at position 4
  EXPECT_EQ(Rank("AsAd6h7c8s9d"), 0x3030000u);  // the straight, at position 3
  // Straight flush below flush: the one-suit A6789 stays a flush.
  SetOrder({"highcard", "pair", "twopair", "trips", "straight", "straightflush", "fullhouse", "flush", "quads"});
  EXPECT_EQ(Rank("As6s7s8s9s"), (7u << 24) | (Plain("As6s7s8s9s") & 0xffffff));
}

TEST_F(RankHandTest, CustomOrderRelabelsTheStandardBestHand) {
  SetOrder({"highcard", "pair", "twopair", "straight", "trips", "fullhouse", "flush", "quads", "straightflush"});
  EXPECT_TRUE(custom_hand_type_order);
  EXPECT_EQ(Rank("9c8d7h6s5c2d2h"), 0x3070000u);  // nine-high straight at position 3
  EXPECT_EQ(ValueCategory(Rank("9c9d9h6s5c2d3h")), 4);  // trips at position 4
  EXPECT_GT(Rank("9c9d9h6s5c2d3h"), Rank("AcKdQhJsTc"));

  // Pair placed on top: a hand holding a flush and a pair is still ranked by its
  // standard best hand, the flush, now below every pair.
  SetOrder({"highcard", "twopair", "trips", "straight", "flush", "fullhouse", "quads", "straightflush", "pair"});
  HandValue flush_with_pair = Rank("AsKs9s7s2s2dQh");
  EXPECT_EQ(flush_with_pair, (4u << 24) | (Plain("AsKs9s7s2s2dQh") & 0xffffff));
  EXPECT_LT(flush_with_pair, Rank("2c2d5h7s9cJdQh"));

  // Under any order, values order hands by category position, then by the nibbles.
  std::mt19937_64 rng(11);
  std::vector<std::uint8_t> order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int round = 0; round < 20; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    HandTypeOrderBytes bytes;
    std::copy(order.begin(), order.end(), bytes.begin());
    ASSERT_TRUE(SetHandTypeOrder(bytes));
    for (int i = 0; i < 500; ++i) {
      std::vector<std::uint8_t> deck(52);
      for (int c = 0; c < 52; ++c) deck[c] = static_cast<std::uint8_t>(c);
      std::shuffle(deck.begin(), deck.end(), rng);
      SuitWordMask mask = 0;
      for (int k = 0; k < 7; ++k) mask |= SuitWordBit(deck[k]);
      HandValue plain = Eval7Cards(mask);
      int position = static_cast<int>(std::find(order.begin(), order.end(), ValueCategory(plain)) - order.begin());
      ASSERT_EQ(RankHand(deck.data(), 7), (static_cast<HandValue>(position) << 24) | (plain & 0xffffff));
    }
  }
}

TEST_F(RankHandTest, DescribeHandLines) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"AsKsQsJsTs", "AsKsQsJsTs | 5 cards | 080c0000 | straightflush | ace king queen jack ten \n"},
      {"As2d3c4h5s", "As2d3c4h5s | 5 cards | 04030000 |      straight | five four trey deuce ace\n"},
      {"AsKd9c7h4s", "AsKd9c7h4s | 5 cards | 000cb752 |      highcard | ace king nine seven four \n"},
      {"AsAdKh9c4s", "AsAdKh9c4s | 5 cards | 010cb720 |          pair | aces, king nine four kicker\n"},
      {"AsAdKhKc9s2d", "AsAdKhKc9s2d | 6 cards | 020cb700 |       twopair | aces and kings, nine kicker\n"},
      {"as ad ah kc 9s", "as ad ah kc 9s | 5 cards | 030cb700 |         trips | aces, king nine kicker\n"},
      {"AsAdAhKcKs", "AsAdAhKcKs | 5 cards | 060cb000 |     fullhouse | aces over kings\n"},
      {"AsAdAhAcKs2c2d", "AsAdAhAcKs2c2d | 7 cards | 070cb000 |         quads | aces, king kicker\n"},
      {"As9s7s4s2sKd", "As9s7s4s2sKd | 6 cards | 050c7520 |         flush | ace nine seven four deuce \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeHand(c.text, ParseCards(c.text)), c.line);

  ASSERT_TRUE(SetLowRank(4));
  EXPECT_EQ(DescribeHand("As6d7h8c9s", ParseCards("As6d7h8c9s")),
            "As6d7h8c9s | 5 cards | 04030000 |      straight | nine eight seven six ace\n");

  // Under a custom order the line names the category, not the position.
  SetOrder({"highcard", "pair", "twopair", "straight", "trips", "fullhouse", "flush", "quads", "straightflush"});
  EXPECT_EQ(DescribeHand("AsAdAhKc9s", ParseCards("AsAdAhKc9s")),
            "AsAdAhKc9s | 5 cards | 040cb700 |         trips | aces, king nine kicker\n");
}

TEST_F(RankHandTest, DescriptionOfAnInvalidValueAndLongText) {
  EXPECT_EQ(FormatHandDescription("AsKs", 2, 0x9000000), "AsKs | 2 cards | 09000000 |       invalid | \n");
  EXPECT_EQ(FormatHandDescription("x", 5, 0xff0c0000), "x | 5 cards | ff0c0000 |       invalid | \n");
  std::string text = "As Kd Qh Jc 9s" + std::string(300, ' ');
  std::string line = DescribeHand(text, ParseCards(text));
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line, text.substr(0, 255));
}

}  // namespace
}  // namespace skarvel::cards
