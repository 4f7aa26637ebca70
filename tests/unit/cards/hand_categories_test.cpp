// The hand-category classifier against an independent one written here from the
// category rules: its own best-five-of-n evaluator over (rank, suit) cards, its own
// board bookkeeping, and out counting by dealing every card.
#include "cards/hand_categories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/hand_eval.h"

namespace skarvel::cards {
namespace {

struct Card {
  int rank;  // 0 deuce .. 12 ace
  int suit;  // any four distinct codes
};

// Value in the HandValue layout: category << 24 and up to five rank nibbles.
uint32_t Pack(int category, const std::vector<int>& ranks) {
  // Values compare as plain integers, category first and then ranks from the left. A pair of aces
  // with K, Q, J is 0x10cba90. The bound of five keeps the shift from going negative.
  uint32_t value = uint32_t(category) << 24;
  for (size_t i = 0; i < ranks.size() && i < 5; ++i) value |= uint32_t(ranks[i]) << (16 - 4 * i);
  return value;
}

// Ranks grouped by multiplicity (larger groups first, then higher rank).
std::vector<std::pair<int, int>> Groups(const std::vector<Card>& cards) {
  std::array<int, 13> count{};
  for (const Card& c : cards) ++count[c.rank];
  std::vector<std::pair<int, int>> groups;  // (count, rank)
  for (int r = 12; r >= 0; --r)
    if (count[r]) groups.push_back({count[r], r});
  // The ranks were pushed from ace down, and a stable sort keeps that order among groups of equal
  // size. A K K thus becomes (2, K), (1, A).
  std::stable_sort(groups.begin(), groups.end(), [](auto a, auto b) { return a.first > b.first; });
  return groups;
}

// Expects exactly five cards. The tests run from the strongest category down, so a straight flush
// is caught before the plain flush and straight, and a full house before trips.
uint32_t FiveCardValue(const std::vector<Card>& five) {
  auto groups = Groups(five);
  bool flush = std::all_of(five.begin(), five.end(), [&](const Card& c) { return c.suit == five[0].suit; });
  int straight_top = -1;
  if (groups.size() == 5) {
    std::vector<int> r;
    for (auto g : groups) r.push_back(g.second);
    // With five distinct ranks, a spread of four means they are consecutive.
    if (r[0] - r[4] == 4) straight_top = r[0];
    // An ace followed by a five leaves only 4, 3 and 2 for the other ranks. The straight counts as
    // five high, so it ranks below the straight to six.
    if (r[0] == 12 && r[1] == 3) straight_top = 3;  // ace to five
  }
  std::vector<int> ranks;
  for (auto g : groups) ranks.push_back(g.second);
  if (straight_top >= 0 && flush) return Pack(8, {straight_top});
  if (groups[0].first == 4) return Pack(7, ranks);
  if (groups[0].first == 3 && groups[1].first == 2) return Pack(6, ranks);
  if (flush) return Pack(5, ranks);
  // Only the top rank is stored, as it fixes the other four.
  if (straight_top >= 0) return Pack(4, {straight_top});
  if (groups[0].first == 3) return Pack(3, ranks);
  if (groups[0].first == 2 && groups[1].first == 2) return Pack(2, ranks);
  if (groups[0].first == 2) return Pack(1, ranks);
  return Pack(0, ranks);
}

// Three or four cards: no straights or flushes.
uint32_t ShortHandValue(const std::vector<Card>& cards) {
  // The ranks still go in group order, so K K 4 gives category 1 with nibbles 11 and 2. Unused
  // nibbles stay 0.
  auto groups = Groups(cards);
  std::vector<int> ranks;
  for (auto g : groups) ranks.push_back(g.second);
  int category = 0;
  if (groups[0].first == 4) category = 7;
  else if (groups[0].first == 3) category = 3;
  else if (groups[0].first == 2 && groups.size() > 1 && groups[1].first == 2) category = 2;
  else if (groups[0].first == 2) category = 1;
  return Pack(category, ranks);
}

// Takes the highest value over all five-card subsets by leaving out up to two positions. It
// handles three to seven cards; shorter sets go to ShortHandValue.
uint32_t BestValue(const std::vector<Card>& cards) {
  if (cards.size() < 5) return ShortHandValue(cards);
  uint32_t best = 0;
  const int n = int(cards.size());
  for (int skip_a = 0; skip_a < n; ++skip_a)
    for (int skip_b = skip_a; skip_b < n; ++skip_b) {
      // Five cards need one pass with nothing left out, six leave out one card (skip_a == skip_b),
      // and seven leave out two different ones, which makes 21 subsets.
      if (n == 5 && (skip_a != 0 || skip_b != 0)) continue;
      if (n == 6 && skip_a != skip_b) continue;
      if (n == 7 && skip_a == skip_b) continue;
      std::vector<Card> five;
      for (int i = 0; i < n; ++i)
        if (n == 5 || (i != skip_a && i != skip_b)) five.push_back(cards[i]);
      best = std::max(best, FiveCardValue(five));
    }
  return best;
}

int Nibble(uint32_t v, int k) { return int(v >> (16 - 4 * k)) & 15; }
int Category(uint32_t v) { return int(v >> 24); }

// Finds the first rank, from the left, where the hand beats the board, and scores 200 for an ace,
// 100 for a king and 0 otherwise. On Ks9d4c, Ah2c wins at once with the ace, while QhJc ties on
// the king and then wins with the queen, which scores 0. A hand that only plays the board also
// gets 0.
int OracleHighCard(uint32_t hand, uint32_t board) {
  for (int k = 0; k < 5; ++k)
    if (Nibble(hand, k) > Nibble(board, k)) return Nibble(hand, k) == 12 ? 200 : Nibble(hand, k) == 11 ? 100 : 0;
  return 0;
}

// Grades a pair by where its rank falls among the distinct board ranks. A position is twice the
// number of board ranks above the card, plus one if the board holds its rank. On Ks9d4c a nine has
// one rank above it and a match, giving 3 and code 500; a pocket pair of sevens has two above and
// no match, giving 4 and code 400.
int OraclePairCode(const std::vector<Card>& board, Card a, Card b) {
  auto position = [&](Card c) {
    std::vector<int> above;
    bool holds = false;
    for (const Card& x : board) {
      if (x.rank > c.rank && std::find(above.begin(), above.end(), x.rank) == above.end()) above.push_back(x.rank);
      holds |= x.rank == c.rank;
    }
    return 2 * int(above.size()) + (holds ? 1 : 0);
  };
  int p = position(a);
  // An even position means the first card pairs nothing on the board, so the second card decides.
  // For a pocket pair both positions are equal, so the retry changes nothing.
  if (p % 2 == 0) p = position(b);
  static const int codes[] = {900, 700, 600, 500, 400, 400};
  return p < 6 ? codes[p] : 300;
}

// Codes the hand by comparing the category of board plus hole cards with that of the board alone,
// so that a hand already lying on the board earns no credit for itself. Where the category is
// unchanged, the value nibbles tell whether a hole card improved it.
int OracleMade(const std::vector<Card>& board, Card a, Card b) {
  std::vector<Card> all = board;
  all.push_back(a);
  all.push_back(b);
  const uint32_t v = BestValue(all), w = BestValue(board);
  const int h = Category(v), bc = Category(w);
  switch (h) {
    case 0: return OracleHighCard(v, w);
    case 1: return bc == 1 ? OracleHighCard(v, w) : OraclePairCode(board, a, b);
    case 2:
      if (bc == 0) return 1000;
      if (bc == 1) return OraclePairCode(board, a, b);
      // The board already has two pair. Only a hole pair that displaces one of them is graded as a
      // pair; otherwise the hole cards can matter just as a kicker.
      return Nibble(v, 0) > Nibble(w, 0) || Nibble(v, 1) > Nibble(w, 1) ? OraclePairCode(board, a, b)
                                                                         : OracleHighCard(v, w);
    case 3:
      // Trips on an unpaired board need a pocket pair (1200). On a paired board one hole card
      // matches the pair (1100).
      if (bc == 0) return 1200;
      if (bc == 1) return 1100;
      if (bc == 2) ADD_FAILURE() << "trips on a two-pair board";
      return OracleHighCard(v, w);
    case 4: return bc <= 3 || v > w ? 1300 : OracleHighCard(v, w);
    // Once the board itself is a flush the code is 0, even if a hole card raises it.
    case 5: return bc <= 4 ? 1400 : 0;
    case 6:
      if (bc <= 5) return 1500;
      // The first nibble is the triple and the second the pair. On 5s5h5dKcKd, Ks2c raises the
      // triple from fives to kings for 1600, while AsAd keeps the fives and raises only the pair
      // for 1500.
      if (Nibble(v, 0) > Nibble(w, 0)) return 1600;
      return Nibble(v, 1) > Nibble(w, 1) ? 1500 : 0;
    case 7: return bc < 7 ? 1700 : OracleHighCard(v, w);
    default: return bc < 8 || v > w ? 1800 : 0;
  }
}

// Expects a board of three or four cards. Each unseen card is dealt in turn and counted as an out
// when it lifts the hand to a straight or flush it does not have yet.
int OracleDraw(const std::vector<Card>& board, Card a, Card b) {
  std::vector<Card> now = board;
  now.push_back(a);
  now.push_back(b);
  const int now_category = Category(BestValue(now));
  int straight_outs = 0, flush_outs = 0;
  for (int rank = 0; rank < 13; ++rank)
    for (int suit = 0; suit < 4; ++suit) {
      // Suits are dealt as 0 to 3, so board and hole cards must use those same codes to be
      // recognised and left out.
      Card x{rank, suit};
      auto same = [&](Card c) { return c.rank == x.rank && c.suit == x.suit; };
      if (same(a) || same(b) || std::any_of(board.begin(), board.end(), same)) continue;
      std::vector<Card> next_board = board;
      next_board.push_back(x);
      // With the fifth board card dealt, the board is a complete hand, and an out counts only if
      // the hole cards beat it. After a flop d stays 0 and filters nothing.
      const uint32_t d = board.size() == 4 ? BestValue(next_board) : 0;
      std::vector<Card> next = next_board;
      next.push_back(a);
      next.push_back(b);
      const uint32_t v = BestValue(next);
      if (v <= d) continue;
      if (Category(v) == 4 && now_category < 4) ++straight_outs;
      // A straight flush counts as a flush out, never as a straight out. For JhTh on 8h7h2c the 9h
      // is one of nine flush outs, and the other three nines are the straight outs.
      if ((Category(v) == 5 || Category(v) == 8) && now_category < 5) ++flush_outs;
    }
  if (straight_outs && flush_outs) return 4;
  // Eight outs give 2 and four give 1; fewer than four round down to 0. Any mix with flush outs
  // has already returned 4.
  if (straight_outs) return straight_outs / 4;
  return flush_outs ? 3 : 0;
}

Card CardOf(int card_number) { return {CardRank(card_number), CardSuit(card_number)}; }

std::vector<int> CardNumbers(CardMask mask) {
  std::vector<int> cards;
  for (int c = 0; c < 52; ++c)
    if (mask >> c & 1) cards.push_back(c);
  return cards;
}

// Cards enter the board in ascending card number, whatever their order in the text.
ClassifierBoard BoardOf(const std::string& text) {
  ClassifierBoard board{};
  for (int c : CardNumbers(ParseCards(text))) board.cards[board.count++] = ClassifierCardOf(c);
  return board;
}

// Matches by mask, so the two cards may be named in either order. Callers use the result as an
// index, so the text must name exactly two cards.
int HandOrderOf(const std::string& name) {
  const CardMask mask = ParseCards(name);
  for (int h = 0; h < kComboCount; ++h)
    if (combo_masks[h] == mask) return h;
  return -1;
}

class HandCategories : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitEvalTables();
    InitComboTables();
  }
};

TEST_F(HandCategories, ExamplesOfTheMadeHandRules) {
  struct Case {
    const char* board;
    const char* combo;
    int code;
  };
  // The -1 row is a combination that shares a card with the board. The rows on 5s5h5dKcKd tell a
  // better triple, a better pair, quads and a hand that only plays the board apart.
  const Case cases[] = {
      {"Ks9d4c", "Kh2c", 700},  {"Ks9d4c", "AhAd", 900},  {"Ks9d4c", "QhQd", 600},  {"Ks9d4c", "9h2c", 500},
      {"Ks9d4c", "7h7d", 400},  {"Ks9d4c", "3h3d", 300},  {"Ks9d4c", "Ah2c", 200},  {"Ks9d4c", "QhJc", 0},
      {"Ks9d4c", "Ks2c", -1},   {"KdKc4h", "Ah2c", 200},  {"KdKc4h", "4d2c", 500},  {"5s5h5dKcKd", "Ks2c", 1600},
      {"5s5h5dKcKd", "AsAd", 1500}, {"5s5h5dKcKd", "Qc2c", 0}, {"5s5h5dKcKd", "5c2c", 1700},
  };
  for (const Case& c : cases) {
    CategoryArray made{};
    ClassifyMadeHands(made, BoardOf(c.board));
    EXPECT_EQ(made[HandOrderOf(c.combo)], c.code) << c.board << " " << c.combo;
  }
}

TEST_F(HandCategories, ExamplesOfTheDrawRules) {
  CategoryArray draws{};
  ClassifyDraws(draws, BoardOf("8h7h2c"));
  EXPECT_EQ(draws[HandOrderOf("JhTh")], kComboDraw);
  // Four tens and four fives complete this straight.
  EXPECT_EQ(draws[HandOrderOf("9s6d")], kEightOutStraightDraw);
  EXPECT_EQ(draws[HandOrderOf("8h2d")], -1);
  EXPECT_EQ(draws[HandOrderOf("JsTd")], kFourOutStraightDraw);  // the four nines
  EXPECT_EQ(draws[HandOrderOf("AhKh")], kFlushDraw);

  // A river board leaves the array as it was.
  CategoryArray untouched;
  untouched.fill(77);
  ClassifyDraws(untouched, BoardOf("8h7h2c3d4s"));
  for (int v : untouched) ASSERT_EQ(v, 77);
}

TEST_F(HandCategories, PrintedReport) {
  std::string names;
  PrintCategoryNames(names);
  // The order of the names matters: a made code divided by 100 is the position in the first line,
  // so 1600 is top_fullhouse at position 16.
  EXPECT_EQ(names,
            "nothing king_high ace_high low_pair third_pair second_pair underpair top_pair top_pair_tp overpair "
            "two_pair trips set straight flush fullhouse top_fullhouse quads straight_flush \n"
            "no_draw 4out_straight_draw 8out_straight_draw flush_draw combo_draw \n");

  std::string report;
  PrintCategories(report, BoardOf("5s5h5dKcKd"));
  const size_t newline = report.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string made_line = report.substr(0, newline);
  const std::string draw_line = report.substr(newline + 1);
  std::string zeros;
  for (int i = 0; i < kComboCount; ++i) zeros += "0 ";
  EXPECT_EQ(draw_line, zeros + "\n");  // river board: every draw 0, dead ones too
  // The made line holds code / 100: 16 for Ks2c, 0 (not -1) for the dead 5s5h.
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t blank; (blank = made_line.find(' ', start)) != std::string::npos; start = blank + 1)
    words.push_back(made_line.substr(start, blank - start));
  ASSERT_EQ(words.size(), size_t(kComboCount));
  EXPECT_EQ(words[HandOrderOf("Ks2c")], "16");
  EXPECT_EQ(words[HandOrderOf("5s5h")], "0");
  EXPECT_EQ(words[HandOrderOf("5c2c")], "17");

  std::string flop;
  PrintCategories(flop, BoardOf("Ks9d4c"));
  // In the made line a dead -1 is divided by 100 and becomes 0, so this text can only come from
  // the draw line.
  EXPECT_NE(flop.find("-1 "), std::string::npos);
}

TEST_F(HandCategories, ImpossibleCaseIsAnErrorNotAnExit) {
  // Trips made on a board whose own hand is two pair.
  const ClassifierBoard board = BoardOf("KsKd4c4d");
  const HandValue board_value = BoardValue(board);
  ASSERT_EQ(ValueCategory(board_value), kTwoPair);
  // The value claims trip kings while the cards are 2c and 3c. It has to be written by hand,
  // because real trips on a two-pair board would make a full house.
  ClassifierCombo combo{(3 << 24) | (11 << 16), uint16_t(ClassifierCardOf(CardNumber(0, 0))),
                        uint16_t(ClassifierCardOf(CardNumber(1, 0))), 0};
  try {
    MadeHandCode(board, board_value, combo);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ERROR: bug in hand classifier, please report!\n");
  }
}

// Every combination of a sweep of boards against the independent classifier.
TEST_F(HandCategories, AgreesWithIndependentClassifierOnASweepOfBoards) {
  std::vector<std::string> boards = {
      "Ks9d4c", "KdKc4h", "8h7h2c", "5s5h5dKcKd", "AhKhQh", "7c7d7h", "As2s3d", "9h8h7h6h", "KsKd4c4d",
      "5c6c7c8c9c", "2d2h2s2cAd", "AsKsQsJs9d", "Th9s8d", "4h5h6h7s", "AcKdQhJsTc", "JcJdJh9s9d",
  };
  std::mt19937 rng(12345);
  // Two flops, a turn and three rivers. The seed is fixed, though std::shuffle may deal
  // differently under another standard library.
  for (int count : {3, 3, 4, 5, 5, 5}) {
    std::vector<int> deck(52);
    for (int i = 0; i < 52; ++i) deck[i] = i;
    std::shuffle(deck.begin(), deck.end(), rng);
    CardMask mask = 0;
    for (int i = 0; i < count; ++i) mask |= CardBit(deck[i]);
    boards.push_back(CardsToString(mask));
  }
  for (const std::string& text : boards) {
    const CardMask mask = ParseCards(text);
    const ClassifierBoard board = BoardOf(text);
    std::vector<Card> board_cards;
    for (int c : CardNumbers(mask)) board_cards.push_back(CardOf(c));
    CategoryArray made{}, draws{};
    ClassifyMadeHands(made, board);
    // ClassifyDraws writes nothing for a five-card board, so the river comparisons below read
    // these zeros.
    draws.fill(0);
    ClassifyDraws(draws, board);
    int mismatches = 0;
    // Five mismatches end a board, so one broken rule does not flood the log.
    for (int h = 0; h < kComboCount && mismatches < 5; ++h) {
      const std::vector<int> combo = CardNumbers(combo_masks[h]);
      if (combo_masks[h] & mask) {
        EXPECT_EQ(made[h], -1);
        EXPECT_EQ(draws[h], board_cards.size() == 5 ? 0 : -1);
        continue;
      }
      // Card 1 is the combination's first-named card, the higher display number.
      const Card first = CardOf(DisplayCardNumber(combo[0]) > DisplayCardNumber(combo[1]) ? combo[0] : combo[1]);
      const Card second = CardOf(DisplayCardNumber(combo[0]) > DisplayCardNumber(combo[1]) ? combo[1] : combo[0]);
      // The order of the two cards matters when both pair the board. On KdKc9h4s, 9s4d is graded
      // by the nine (500); swapped, it would be graded by the four (400).
      const int want_made = OracleMade(board_cards, first, second);
      const int want_draw = board_cards.size() == 5 ? 0 : OracleDraw(board_cards, first, second);
      if (made[h] != want_made || draws[h] != want_draw) {
        ++mismatches;
        ADD_FAILURE() << text << " " << combo_names[h] << ": made " << made[h] << " want " << want_made << ", draw "
                      << draws[h] << " want " << want_draw;
      }
    }
  }
}

}  // namespace
}  // namespace skarvel::cards
