/*
 * Checks how InitRootRanges turns two full combo arrays into weights for the hands off a board.
 * HandsOff fixes the hand order, and weights and normalised are read by the same position, with
 * OOP as player 0 and IP as player 1. One test covers the copying and scaling, the other the error
 * for ranges with no compatible pair.
 */
#include "cards/root_ranges.h"

#include <gtest/gtest.h>

#include <random>

#include "board_test_support.h"
#include "cards/board_setup_error.h"

namespace skarvel::cards {
namespace {

using testing::BoardTest;
using testing::SetWeight;
using testing::UniformRange;

class RootRangesTest : public BoardTest {};

// Keeping lo below hi yields each hand once; a four-card board leaves 48 * 47 / 2 = 1128 hands.
std::vector<CardMask> HandsOff(CardMask board) {
  std::vector<CardMask> hands;
  for (int hi = 1; hi < kCardCount; ++hi)
    for (int lo = 0; lo < hi; ++lo)
      if (!((CardBit(hi) | CardBit(lo)) & board)) hands.push_back(CardBit(hi) | CardBit(lo));
  return hands;
}

// Normalised weights against the opponent's weights sum to 1 over card-disjoint pairs.
TEST_F(RootRangesTest, NormalisedPairsSumToOne) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> weight(0, 1);
  std::vector<double> oop(kComboCount), ip(kComboCount);
  // Every third IP weight is zero, so the sums also cover hands outside a range.
  for (int c = 0; c < kComboCount; ++c) oop[c] = weight(rng), ip[c] = c % 3 ? weight(rng) : 0;
  const std::vector<CardMask> hands = HandsOff(ParseCards("Ah Kd 7c 2s"));
  RootRanges ranges;
  ranges.InitRootRanges(oop.data(), ip.data(), hands);
  ASSERT_EQ(ranges.weights[0].size(), hands.size());
  for (std::size_t i = 0; i < hands.size(); ++i) {
    ASSERT_EQ(ranges.weights[0][i], static_cast<float>(oop[ComboIndexOf(hands[i])]));
    ASSERT_EQ(ranges.weights[1][i], static_cast<float>(ip[ComboIndexOf(hands[i])]));
  }
  for (int p = 0; p < 2; ++p) {
    double total = 0;
    for (std::size_t i = 0; i < hands.size(); ++i)
      for (std::size_t j = 0; j < hands.size(); ++j)
        if (!(hands[i] & hands[j])) total += double(ranges.normalised[p][i]) * ranges.weights[1 - p][j];
    EXPECT_NEAR(total, 1.0, 1e-5) << "player " << p;
  }
}

TEST_F(RootRangesTest, RangesThatNeverMeetAreAnError) {
  const std::vector<CardMask> hands = HandsOff(ParseCards("Ah Kd 7c"));
  auto oop = UniformRange(0.0), ip = UniformRange(0.0);
  // One hand each, both needing the ace of spades, leaves a compatible weight of 0 to divide by.
  SetWeight(oop, "As Ks", 1.0);
  SetWeight(ip, "As Qs", 1.0);  // every IP hand holds OOP's ace
  RootRanges ranges;
  try {
    ranges.InitRootRanges(oop.data(), ip.data(), hands);
    FAIL() << "normalised";
  } catch (const BoardSetupError& error) {
    EXPECT_STREQ(error.what(), "no combination of OOP's range is compatible with the other range");
  }
  auto empty = UniformRange(0.0);
  EXPECT_THROW(RootRanges().InitRootRanges(empty.data(), ip.data(), hands), BoardSetupError);
}

}  // namespace
}  // namespace skarvel::cards
