/*
 * Tests the search for combinations that differ in weight although suit isomorphism treats them as
 * one class. FindRangeIsomorphismConflict compares the combinations that are possible on the board
 * with a reference from their class, and returns a message on a mismatch or nothing.
 */
#include "cards/range_isomorphism.h"

#include <gtest/gtest.h>

#include "board_test_support.h"

namespace skarvel::cards {
namespace {

using testing::BoardTest;
using testing::SetWeight;
using testing::UniformRange;

class RangeIsomorphismTest : public BoardTest {};

TEST_F(RangeIsomorphismTest, ClassWithTwoWeightsOnPossibleCombosFails) {
  const CardMask flop = ParseCards("Ah Kd 7c");
  auto range = UniformRange(1.0);
  SetWeight(range, "As Ks", 0.5);
  auto reason = FindRangeIsomorphismConflict("OOP", range.data(), flop);
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, "inconsistent range: OOP P(Kc Ac) == 1, P(Ks As) == 0.5, use 'set_isomorphism 0 0' if intended");

  // Combinations the board rules out are not compared.
  auto blocked = UniformRange(1.0);
  // Ah and Kd lie on the board, so these two odd weights are not compared.
  SetWeight(blocked, "Ah Kh", 0.25);
  SetWeight(blocked, "Kd Qd", 0.0);
  EXPECT_FALSE(FindRangeIsomorphismConflict("IP", blocked.data(), flop));
  // A uniform 0.3 passes because weights are compared with each other and not with 1.
  EXPECT_FALSE(FindRangeIsomorphismConflict("IP", UniformRange(0.3).data(), flop));
}

TEST_F(RangeIsomorphismTest, NegativeWeightsBeforeTheReferenceAreSkipped) {
  const CardMask flop = ParseCards("Ah Kd 7c");
  auto range = UniformRange(1.0);
  SetWeight(range, "9d 9c", -1.0);  // first nine pair in display order
  EXPECT_FALSE(FindRangeIsomorphismConflict("OOP", range.data(), flop));
  SetWeight(range, "9s 9h", -1.0);  // after the reference: compared
  EXPECT_TRUE(FindRangeIsomorphismConflict("OOP", range.data(), flop));
}

// On a turn board the turn card also rules combinations out.
TEST_F(RangeIsomorphismTest, TurnBoardSkipsCombosWithTheTurnCard) {
  auto range = UniformRange(1.0);
  // On the flop 2s 3s at 0 conflicts with the other suits at 1; once 2s is the turn card, the hand
  // is impossible.
  SetWeight(range, "2s 3s", 0.0);
  EXPECT_TRUE(FindRangeIsomorphismConflict("OOP", range.data(), ParseCards("Ah Kd 7c")));
  EXPECT_FALSE(FindRangeIsomorphismConflict("OOP", range.data(), ParseCards("Ah Kd 7c 2s")));
}

}  // namespace
}  // namespace skarvel::cards
