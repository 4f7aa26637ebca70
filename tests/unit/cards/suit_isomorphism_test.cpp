/*
 * Checks the suit relabelling on worked boards, on every flop with and without a turn, and on a
 * range. CanonicalSuitPermutation rewrites the masks it is given and returns the permutation, so
 * the tests inspect both. CanonicalizeRange applies the same relabelling to combo weights and
 * returns a new array.
 */
#include "cards/suit_isomorphism.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "board_test_support.h"

namespace skarvel::cards {
namespace {

using testing::BoardTest;
using testing::Card;

class SuitIsomorphismTest : public BoardTest {};

// perm[old suit] is the new suit, with clubs 0, diamonds 1, hearts 2 and spades 3. The expected
// strings list cards by new suit, then by rank, so 7d 6d 2c becomes 6c 7c 2d.
struct PermutationCase {
  const char* flop;
  const char* turn;
  const char* river;
  SuitPermutation perm;
  const char* new_flop;
  const char* new_turn;
  const char* new_river;
};

TEST_F(SuitIsomorphismTest, CanonicalPermutationOfWorkedBoards) {
  const PermutationCase cases[] = {
      // hearts -> 0, spades -> 1, clubs -> 2, diamonds -> 3
      {"Ah Kh Qh", "2s", "", {2, 3, 0, 1}, "Qc Kc Ac", "2d", ""},
      // rainbow: diamonds, hearts, spades in suit order, then clubs
      {"Ks Kh 5d", "", "", {3, 0, 1, 2}, "5c Kd Kh", "", ""},
      // two-tone: the two-card suit first
      {"9c 8c 2d", "", "", {0, 1, 2, 3}, "8c 9c 2d", "", ""},
      {"9c 8c 2d", "3s", "", {0, 1, 3, 2}, "8c 9c 2d", "3h", ""},
      {"7d 6d 2c", "", "", {1, 0, 2, 3}, "6c 7c 2d", "", ""},
      // a new turn suit, then a new river suit, then the rest in suit order
      {"Ah Kh Qh", "2s", "3d", {3, 2, 0, 1}, "Qc Kc Ac", "2d", "3h"},
      {"Ah Kh Qh", "2h", "3c", {1, 2, 0, 3}, "Qc Kc Ac", "2c", "3d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flop) + " " + c.turn + " " + c.river);
    // These cannot be const: the call below relabels them in place, and the string checks read the
    // result.
    CardMask flop = ParseCards(c.flop), turn = ParseCards(c.turn), river = ParseCards(c.river);
    EXPECT_EQ(CanonicalSuitPermutation(flop, turn, river), c.perm);
    EXPECT_EQ(CardsToString(flop), c.new_flop);
    EXPECT_EQ(CardsToString(turn), c.new_turn);
    EXPECT_EQ(CardsToString(river), c.new_river);
  }
}

// Each suit fills 13 consecutive bits of the mask. The result has bit s set when suit s occurs, so
// 5c Kd Kh gives binary 0111.
int SuitsUsed(CardMask cards) {
  int used = 0;
  for (int s = 0; s < kSuitCount; ++s) used |= ((cards >> (13 * s)) & 0x1fff) ? 1 << s : 0;
  return used;
}

// Over every flop and turn: the relabelled flop, and flop with turn, use a prefix of
// the suit numbers, and a canonical board maps to itself.
TEST_F(SuitIsomorphismTest, CanonicalBoardsUseLeadingSuitsAndMapToThemselves) {
  int boards = 0;
  for (int a = 0; a < kCardCount; ++a)
    for (int b = a + 1; b < kCardCount; ++b)
      for (int c = b + 1; c < kCardCount; ++c)
        for (int t = -1; t < kCardCount; ++t) {
          CardMask flop = CardBit(a) | CardBit(b) | CardBit(c);
          // t = -1 stands for a flop without a turn; a turn already on the flop is skipped,
          // leaving 49 turns per flop.
          if (t >= 0 && (flop & CardBit(t))) continue;
          CardMask turn = t >= 0 ? CardBit(t) : 0, river = 0;
          CanonicalSuitPermutation(flop, turn, river);
          int flop_suits = SuitsUsed(flop), board_suits = SuitsUsed(flop | turn);
          // x & (x + 1) is 0 only when the set bits run from bit 0 without a gap: 7 & 8 = 0, but
          // clubs and hearts alone give 5 & 6 = 4.
          ASSERT_EQ(flop_suits & (flop_suits + 1), 0) << CardsToString(flop);
          ASSERT_EQ(board_suits & (board_suits + 1), 0);
          CardMask again_flop = flop, again_turn = turn, again_river = 0;
          SuitPermutation again = CanonicalSuitPermutation(again_flop, again_turn, again_river);
          ASSERT_EQ(again_flop, flop);
          ASSERT_EQ(again_turn, turn);
          if (t < 0) {
            // Equal masks do not prove this, since swapping two suits absent from the flop leaves
            // its cards unchanged.
            ASSERT_EQ(again, kIdentitySuits) << CardsToString(flop);
          }
          ++boards;
        }
  EXPECT_EQ(boards, 22100 + 22100 * 49);
}

TEST_F(SuitIsomorphismTest, CanonicalizeRangeMovesEveryWeightOnce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> weight(0, 1);
  std::vector<double> range(kComboCount);
  for (double& w : range) w = weight(rng);
  const CardMask flop = ParseCards("Ah Kh 5d");

  EXPECT_EQ(CanonicalizeRange(flop, false, range.data(), Card("2s"), -1), range);

  // The turn and river matter here: the spade turn puts spades ahead of clubs among the suits
  // missing from the flop, so 2s 3c moves to 2h 3s.
  std::vector<double> canonical = CanonicalizeRange(flop, true, range.data(), Card("2s"), Card("3c"));
  // hearts -> 0, diamonds -> 1, spades -> 2, clubs -> 3
  EXPECT_EQ(canonical[ComboIndexOf(ParseCards("Ac Kc"))], range[ComboIndexOf(ParseCards("Ah Kh"))]);
  EXPECT_EQ(canonical[ComboIndexOf(ParseCards("2h 3s"))], range[ComboIndexOf(ParseCards("2s 3c"))]);
  EXPECT_EQ(canonical[ComboIndexOf(ParseCards("Qd Js"))], range[ComboIndexOf(ParseCards("Qd Jc"))]);
  // Equal sorted copies show that no weight was lost or duplicated; the probes above show that
  // weights went to the right combos, which sorting hides.
  std::vector<double> a = range, b = canonical;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace skarvel::cards
