// The evaluator against a plain brute-force oracle: a five-card evaluator written
// from the rules of poker, and "best of all five-card subsets" for more cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"

namespace skarvel::cards {
namespace {

// Groups of equal rank, largest group first, higher rank first among equal sizes.
std::vector<std::pair<int, int>> RankGroups(const std::vector<int>& cards) {
  std::map<int, int> count_of_rank;
  for (int card : cards) ++count_of_rank[CardRank(card)];
  std::vector<std::pair<int, int>> groups;  // (count, rank)
  for (auto [rank, count] : count_of_rank) groups.push_back({count, rank});
  // Sorting through reverse iterators puts the largest (count, rank) first, which settles both
  // orders at once.
  std::sort(groups.rbegin(), groups.rend());
  return groups;
}

// Takes at most five ranks, since a sixth would make the shift negative. Four aces with a king are
// category 7 and ranks 12, 11, which gives 0x70cb000.
HandValue Pack(int category, const std::vector<int>& ranks) {
  HandValue value = static_cast<HandValue>(category) << 24;
  for (std::size_t i = 0; i < ranks.size(); ++i) value |= static_cast<HandValue>(ranks[i]) << (16 - 4 * i);
  return value;
}

HandValue OracleFive(const std::vector<int>& cards) {
  auto groups = RankGroups(cards);
  std::vector<int> ranks;
  for (auto [count, rank] : groups) ranks.push_back(rank);
  bool flush = std::all_of(cards.begin(), cards.end(), [&](int c) { return CardSuit(c) == CardSuit(cards[0]); });
  int straight_top = -1;
  if (groups.size() == 5) {
    // Five distinct ranks spanning four steps must be consecutive. The wheel fails this test
    // because its ace is 12, so it is matched by name below and counted as five high.
    if (ranks[0] - ranks[4] == 4) straight_top = ranks[0];
    if (ranks == std::vector<int>{12, 3, 2, 1, 0}) straight_top = 3;
  }
  if (straight_top >= 0) return Pack(flush ? 8 : 4, {straight_top});
  if (flush) return Pack(5, ranks);
  if (groups[0].first == 4) return Pack(7, ranks);
  // Five cards hold at least two ranks, so groups[1] exists here.
  if (groups[0].first == 3) return Pack(groups[1].first == 2 ? 6 : 3, ranks);
  if (groups[0].first == 2) return Pack(groups[1].first == 2 ? 2 : 1, ranks);
  return Pack(0, ranks);
}

// Three or four cards: no straights or flushes; made hand, then kickers.
HandValue OracleShort(const std::vector<int>& cards) {
  auto groups = RankGroups(cards);
  std::vector<int> ranks;
  for (auto [count, rank] : groups) ranks.push_back(rank);
  int category = groups[0].first == 4   ? 7
                 : groups[0].first == 3 ? 3
                 : groups[0].first == 2 ? (groups.size() > 1 && groups[1].first == 2 ? 2 : 1)
                                        : 0;
  return Pack(category, ranks);
}

// Each bit of skip leaves out one card, and only masks with n - 5 bits are used: one subset for
// five cards, six for six, 21 for seven. With fewer than five cards no mask qualifies and the
// result is 0.
HandValue OracleBest(const std::vector<int>& cards) {
  const int n = static_cast<int>(cards.size());
  HandValue best = 0;
  for (int skip = 0; skip < (1 << n); ++skip) {
    if (std::popcount(static_cast<unsigned>(skip)) != n - 5) continue;
    std::vector<int> five;
    for (int i = 0; i < n; ++i) {
      if (!(skip & (1 << i))) five.push_back(cards[i]);
    }
    best = std::max(best, OracleFive(five));
  }
  return best;
}

// Bits are ORed together, so a repeated card would vanish and the evaluator would see a smaller
// hand than its name promises. Callers pass distinct cards.
SuitWordMask Mask(const std::vector<int>& cards) {
  SuitWordMask mask = 0;
  for (int c : cards) mask |= SuitWordBit(c);
  return mask;
}

std::vector<int> Cards(std::string_view text) {
  std::vector<int> cards;
  CardMask mask = ParseCards(text);
  for (int c = 0; c < kCardCount; ++c) {
    if (mask & CardBit(c)) cards.push_back(c);
  }
  return cards;
}

// Picks the evaluator by the number of cards. Anything outside three to six goes to Eval7Cards, so
// pass three to seven.
HandValue Eval(const std::vector<int>& cards) {
  SuitWordMask mask = Mask(cards);
  switch (cards.size()) {
    case 3: return Eval3Cards(mask);
    case 4: return Eval4Cards(mask);
    case 5: return Eval5Cards(mask);
    case 6: return Eval6Cards(mask);
    default: return Eval7Cards(mask);
  }
}

class HandEval : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitEvalTables()); }
};

TEST_F(HandEval, AllFiveCardHands) {
  std::array<long, 9> category_counts{};
  std::set<HandValue> distinct;
  long mismatches = 0;
  std::vector<int> hand(5);
  for (hand[0] = 0; hand[0] < 52; ++hand[0])
    for (hand[1] = hand[0] + 1; hand[1] < 52; ++hand[1])
      for (hand[2] = hand[1] + 1; hand[2] < 52; ++hand[2])
        for (hand[3] = hand[2] + 1; hand[3] < 52; ++hand[3])
          for (hand[4] = hand[3] + 1; hand[4] < 52; ++hand[4]) {
            HandValue value = Eval5Cards(Mask(hand));
            // Every mismatch is counted, but only the first four are printed.
            if (value != OracleFive(hand) && ++mismatches < 5) ADD_FAILURE() << std::hex << value;
            // The cap keeps the index inside the array if a wrong value carries a category above
            // 8.
            ++category_counts[std::min(ValueCategory(value), 8)];
            distinct.insert(value);
          }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(distinct.size(), 7462u);
  // Indexed by category from high card to straight flush, with the royal flushes among the last
  // 40. The counts add up to 2598960, the number of five-card hands.
  const std::array<long, 9> expected = {1302540, 1098240, 123552, 54912, 10200, 5108, 3744, 624, 40};
  EXPECT_EQ(category_counts, expected);
}

TEST_F(HandEval, AllThreeAndFourCardHands) {
  long checked = 0;
  for (int a = 0; a < 52; ++a)
    for (int b = a + 1; b < 52; ++b)
      for (int c = b + 1; c < 52; ++c) {
        ASSERT_EQ(Eval3Cards(Mask({a, b, c})), OracleShort({a, b, c})) << a << " " << b << " " << c;
        for (int d = c + 1; d < 52; ++d, ++checked) {
          ASSERT_EQ(Eval4Cards(Mask({a, b, c, d})), OracleShort({a, b, c, d}))
              << a << " " << b << " " << c << " " << d;
        }
      }
  // 52 choose 4, which shows that the nested loops skipped no four-card hand.
  EXPECT_EQ(checked, 270725);
}

// Every rank multiset of six and seven cards, dealt without a flush, and every
// flush suit holding five to seven ranks: together they cover every value a
// six- or seven-card hand can take.
TEST_F(HandEval, EveryRankMultisetAndFlushOfSixAndSevenCards) {
  for (int n : {6, 7}) {
    long multisets = 0;
    std::array<int, 13> counts{};
    // Chooses how many cards of each rank to deal, rank by rank, and evaluates once all are dealt.
    // The lambda receives itself as a parameter because it cannot name itself. It returns void as
    // ASSERT_EQ requires, so a failure leaves only the current call and the enumeration goes on.
    auto visit = [&](auto& self, int rank, int left) -> void {
      if (rank == 13) {
        if (left) return;
        std::vector<int> cards;
        int suit = 0;
        for (int r = 0; r < 13; ++r) {
          // Suits are dealt in rotation. Copies of a rank therefore get different suits, and among
          // seven cards no suit appears more than twice, which rules out a flush.
          for (int k = 0; k < counts[r]; ++k) cards.push_back(CardNumber(r, suit++ % 4));
        }
        ++multisets;
        ASSERT_EQ(Eval(cards), OracleBest(cards)) << CardsToString([&] {
          CardMask m = 0;
          for (int c : cards) m |= CardBit(c);
          return m;
        }());
        return;
      }
      for (int k = 0; k <= std::min(4, left); ++k) {
        counts[rank] = k;
        self(self, rank + 1, left - k);
      }
      counts[rank] = 0;
    };
    visit(visit, 0, n);
    // For six cards, 18564 multisets of 13 ranks less the 169 with five or more of one rank leave
    // 18395.
    EXPECT_EQ(multisets, n == 6 ? 18395 : 49205);

    std::mt19937 rng(n);
    for (unsigned set = 0; set < (1u << 13); ++set) {
      int flush_cards = std::popcount(set);
      if (flush_cards < 5 || flush_cards > n) continue;
      std::vector<int> cards;
      for (int r = 0; r < 13; ++r) {
        if (set & (1u << r)) cards.push_back(CardNumber(r, 3));
      }
      while (static_cast<int>(cards.size()) < n) {
        // Fillers come from suits 0 to 2, so suit 3 holds exactly the ranks in set. Repeats are
        // drawn again to keep the hand at n distinct cards.
        int card = CardNumber(rng() % 13, rng() % 3);
        if (std::find(cards.begin(), cards.end(), card) == cards.end()) cards.push_back(card);
      }
      ASSERT_EQ(Eval(cards), OracleBest(cards));
    }
  }
}

TEST_F(HandEval, RandomSixAndSevenCardHands) {
  std::mt19937_64 rng(12345);
  for (int n : {6, 7}) {
    for (int i = 0; i < (n == 7 ? 300000 : 100000); ++i) {
      std::vector<int> deck(52);
      for (int c = 0; c < 52; ++c) deck[c] = c;
      std::vector<int> cards;
      for (int k = 0; k < n; ++k) {
        // A partial shuffle: position k swaps with itself or a later one, so the first n cards are
        // distinct without shuffling the whole deck.
        std::swap(deck[k], deck[k + rng() % (52 - k)]);
        cards.push_back(deck[k]);
      }
      ASSERT_EQ(Eval(cards), OracleBest(cards));
    }
  }
}

TEST_F(HandEval, KnownHands) {
  struct Case {
    const char* cards;
    HandValue value;
  };
  // Read each value as a category digit followed by rank digits from 0 for a deuce to c for an
  // ace. In 0x20cba00 the 2 is two pair, c and b are aces and kings, and a is the queen kicker.
  const Case cases[] = {
      {"As2d3c4h5s", 0x4030000},             // wheel
      {"As2s3s4s5s", 0x8030000},             // steel wheel
      {"AsKsQsJsTs", 0x80c0000},             // royal
      {"AsKsQdJd9c7h2s", 0x0cba97},          // the five highest ranks
      {"AsAdAhAcKsKd2c", 0x70cb000},         // quads, the pair as kicker
      {"AsAdAhKsKdKh2c", 0x60cb000},         // two trips: the higher over the lower
      {"AsAdKsKdQsQd2c", 0x20cba00},         // three pairs: third pair as kicker
      {"AsAdKsKdQs2d3c", 0x20cba00},
      {"2c3d4h5s", 0x032100},                // four cards make no straight
      {"2c3c4c5c", 0x032100},                // nor a flush
      {"6s7d8h9cTs2d2c", 0x4080000},         // board plays a straight over the pair
      {"2c3c4c5c6c7c8c", 0x8060000},         // seven-card straight flush takes the top
      {"Ac2c3c4c5c6d7h", 0x8030000},         // steel wheel beats the plain straight to seven
      {"Ac2c3c4c5d6d7h", 0x4050000},         // straight to seven beats the wheel
      {"Ac Kc Qc Jc 9c Td 8h", 0x50cba97},   // flush over the straight
      {"AsAdAh2c2d3c3d", 0x60c1000},         // full house picks the higher pair
  };
  for (const Case& c : cases) {
    std::vector<int> cards = Cards(c.cards);
    EXPECT_EQ(Eval(cards), c.value) << c.cards << std::hex << " got " << Eval(cards);
  }
}

TEST_F(HandEval, RankSetUtilities) {
  EXPECT_EQ(TopCard(0x1000), 12);
  EXPECT_EQ(TopCard(0x5), 2);
  // An empty set gives 0, which is also the rank number of a deuce, so the result alone cannot
  // tell the two apart.
  EXPECT_EQ(TopCard(0), 0);
  EXPECT_EQ(RankCount(0x1fc0), 7);
  EXPECT_EQ(RankCount(0), 0);
  int face = -1, suit = -1;
  EXPECT_EQ(LowestCard(0, &face, &suit), 0u);
  // With no card to report, face keeps the value it had before the call.
  EXPECT_EQ(face, -1);
  SuitWordMask hearts_nine_and_king = SuitWordBit(7 + 26) | SuitWordBit(11 + 26);
  // The hearts are returned as a rank set and the ace of spades is ignored. The face is the
  // printed number, so rank 7 comes back as 9.
  EXPECT_EQ(LowestCard(hearts_nine_and_king | SuitWordBit(51), &face, &suit), (1u << 7) | (1u << 11));
  EXPECT_EQ(face, 9);
  EXPECT_EQ(suit, 2);
}

}  // namespace
}  // namespace skarvel::cards
