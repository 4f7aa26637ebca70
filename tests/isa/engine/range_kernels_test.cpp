// Range-vector kernels of the traversal against plain loops, on vectors whose
// lengths are not multiples of the vector width.
#include "engine/traverse/range_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cards/deck_distribution.h"
#include "cards/tree_board.h"
#include "unit/cards/board_test_support.h"

namespace skarvel::engine {
namespace {

// Gives a buffer that has storage even when every value is zero. A plain FloatBuffer(n) carries
// only a length, and the kernels treat the two differently, so the tests pick between them on
// purpose.
FloatBuffer Buffer(const std::vector<float>& values) {
  FloatBuffer buffer(static_cast<int32_t>(values.size()));
  buffer.EnsureAllocated(false);
  std::copy(values.begin(), values.end(), buffer.data);
  return buffer;
}

// A buffer without storage reads as zeros of its length, so a comparison through this cannot tell
// an absent vector from one of zeros. Tests that care also check HasData.
std::vector<float> Values(const FloatBuffer& buffer) {
  if (!buffer.HasData()) return std::vector<float>(buffer.count, 0.0f);
  return std::vector<float>(buffer.data, buffer.data + buffer.count);
}

std::vector<float> Random(int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::vector<float> v(n);
  for (float& x : v) x = value(rng);
  return v;
}

TEST(RangeKernels, ElementwiseKernelsMatchPlainLoops) {
  std::mt19937 rng(3);
  // Lengths 1 and 7 do not fill a vector of eight floats, 16 fills whole ones, and 37 leaves five
  // values after two sixteens.
  for (int n : {1, 7, 16, 37}) {
    const std::vector<float> a = Random(n, rng), b = Random(n, rng), t = Random(n, rng);
    FloatBuffer target = Buffer(t);
    AddProduct(target, Buffer(a), Buffer(b));
    // Equality is exact here and below: the kernel must round just as this expression does, so a
    // fused multiply-add on one side alone could fail the test in the last bit.
    for (int i = 0; i < n; ++i) EXPECT_EQ(target.data[i], b[i] * a[i] + t[i]);

    FloatBuffer empty(n);
    AddProduct(empty, Buffer(a), Buffer(b));  // a target without data starts at zeros
    for (int i = 0; i < n; ++i) EXPECT_EQ(empty.data[i], b[i] * a[i]);
    // A factor without data counts as zeros, so the product adds nothing and the target must not
    // even be allocated.
    FloatBuffer untouched(n);
    AddProduct(untouched, Buffer(a), FloatBuffer(n));
    EXPECT_FALSE(untouched.HasData());

    target = Buffer(t);
    MultiplyInPlace(target, Buffer(a));
    for (int i = 0; i < n; ++i) EXPECT_EQ(target.data[i], t[i] * a[i]);
    // Multiplying by an absent vector gives zeros, which the kernel expresses by dropping the
    // target's storage while keeping its length.
    MultiplyInPlace(target, FloatBuffer(n));
    EXPECT_FALSE(target.HasData());
    EXPECT_EQ(target.count, n);

    target = Buffer(t);
    ScaleValues(target, 0.25f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(target.data[i], t[i] * 0.25f);
    target = Buffer(t);
    AddScaled(target, Buffer(a), 3.0f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(target.data[i], t[i] + 3.0f * a[i]);
  }
}

TEST(RangeKernels, SignedScalingKeepsZeros) {
  // Positive values take the first factor and negative ones the second: 2 becomes 3, -2 becomes
  // -1. The comparison holds 0.0 and -0.0 equal, so the sign of a zero is not checked.
  FloatBuffer values = Buffer({2.0f, -2.0f, 0.0f, -0.0f});
  ScaleSigned(values, 1.5f, 0.5f);
  EXPECT_EQ(Values(values), (std::vector<float>{3.0f, -1.0f, 0.0f, 0.0f}));
  values = Buffer({2.0f, -2.0f, 0.0f});
  ScalePositive(values, 2.0f);
  EXPECT_EQ(Values(values), (std::vector<float>{4.0f, -2.0f, 0.0f}));
}

TEST(RangeKernels, SplitReachAccumulatesUnlessStopped) {
  SplitCardState state;
  AccumulateSplitReach(state, 1, FloatBuffer(3), 2.0);  // an empty slot becomes zeros
  EXPECT_EQ(Values(state.reach[1]), (std::vector<float>{0, 0, 0}));
  EXPECT_TRUE(state.reach[1].HasData());
  // The weights multiply each addition: 2 * {1, 2, 3} gives {2, 4, 6}, then 0.5 * {1, 0, 1} brings
  // it to {2.5, 4, 6.5}.
  AccumulateSplitReach(state, 1, Buffer({1, 2, 3}), 2.0);
  AccumulateSplitReach(state, 1, Buffer({1, 0, 1}), 0.5);
  EXPECT_EQ(Values(state.reach[1]), (std::vector<float>{2.5f, 4.0f, 6.5f}));
  // With the flag set, a filled slot must keep its values and a slot never used must stay without
  // storage, so both are tried.
  state.no_accumulate = 1;
  AccumulateSplitReach(state, 1, Buffer({1, 1, 1}), 1.0);
  AccumulateSplitReach(state, 0, Buffer({1, 1, 1}), 1.0);
  EXPECT_EQ(Values(state.reach[1]), (std::vector<float>{2.5f, 4.0f, 6.5f}));
  EXPECT_FALSE(state.reach[0].HasData());
}

TEST(RangeKernels, WeightedScatterRoundsOnceInDouble) {
  // Source 0 goes to target 2 and source 1 to target 0; target 1 is not in the map and must keep
  // its value.
  const std::vector<int16_t> map = {2, 0};
  std::vector<float> target = {1.0f, 5.0f, 1e8f};
  ScatterAddWeighted(target.data(), Buffer({1.0f, 3.0f}), map.data(), 1.0);
  EXPECT_EQ(target, (std::vector<float>{4.0f, 5.0f, 1e8f + 1.0f}));
  target = {0.0f, 0.0f, 1.0f};
  ScatterAddWeighted(target.data(), Buffer({0.1f, 0.2f}), map.data(), 3.0);
  // Product and sum are formed in double and rounded to float once. Rounding the product to float
  // first could give another last bit.
  EXPECT_EQ(target[2], static_cast<float>(3.0 * static_cast<double>(0.1f) + 1.0));
  EXPECT_EQ(target[0], static_cast<float>(3.0 * static_cast<double>(0.2f)));
  ScatterAddWeighted(target.data(), FloatBuffer(2), map.data(), 3.0);  // nothing without data
  EXPECT_EQ(target[1], 0.0f);
}

class ExpandTest : public cards::testing::BoardTest {
 protected:
  // Turn Qd on Td 9d 6h with isomorphism: rivers of the absent suits stand for
  // several cards.
  void SetUp() override {
    const std::vector<double> all = cards::testing::UniformRange();
    board_ = cards::SetupBoardAndRanges(cards::ParseCards("Td 9d 6h"), cards::testing::Card("Qd"), -1, 2, all.data(),
                                        all.data(), true);
  }
  cards::TreeBoard board_;
  // Bound to the tables inside board_, so a test that assigns a new board sees the new tables here
  // without rebinding.
  const cards::BoardTables& tables_ = board_.tables;
  cards::testing::SettingsGuard settings_;
};

TEST_F(ExpandTest, GroupedScattersEqualSingleOnes) {
  const cards::TurnTables& turn = tables_.turns[0];
  const cards::RiverTables* river = nullptr;
  // The last river with several copies wins; a river with a single copy would leave the summing
  // over copies untested.
  for (const cards::RiverTables& r : turn.rivers)
    if (r.copy_maps.size() > 1) river = &r;
  ASSERT_NE(river, nullptr);
  const int turn_hands = static_cast<int>(turn.hands.size());
  const int river_hands = static_cast<int>(river->hands.size());
  std::mt19937 rng(5);
  for (int n : {1, 2, 3, 4, 5, 7}) {
    std::vector<FloatBuffer> sources;
    std::vector<std::vector<float>> grouped(n, std::vector<float>(turn_hands, 0.0f));
    std::vector<std::vector<float>> single(n, std::vector<float>(turn_hands, 0.0f));
    // All sources are stored before any pointer to them is taken below, since a growing vector may
    // move its elements.
    for (int k = 0; k < n; ++k) sources.push_back(Buffer(Random(river_hands, rng)));
    std::vector<float*> targets;
    std::vector<const FloatBuffer*> source_pointers;
    for (int k = 0; k < n; ++k) {
      targets.push_back(grouped[k].data());
      source_pointers.push_back(&sources[k]);
      // The grouped kernel takes no weight, so the single one gets 1.0 to be comparable.
      AddExpanded(*river, single[k].data(), sources[k], 1.0);
    }
    AddExpandedMany(*river, targets.data(), source_pointers.data(), n);
    for (int k = 0; k < n; ++k) EXPECT_EQ(grouped[k], single[k]) << n << " " << k;
  }
}

// The tables built under a deck distribution keep its weights: a distribution
// set or changed afterwards changes nothing.
TEST_F(ExpandTest, DeckWeightsWeighEachCopyOfTheCard) {
  cards::deck_distribution_set = true;
  // Each card gets its own weight, so using the weight of the wrong copy changes the sum.
  for (int c = 0; c < cards::kCardCount; ++c) cards::deck_distribution[c] = 1.0 + c;
  const std::vector<double> all = cards::testing::UniformRange();
  // The board from SetUp was built before the distribution was set, so it is built again under it.
  board_ = cards::SetupBoardAndRanges(cards::ParseCards("Td 9d 6h"), cards::testing::Card("Qd"), -1, 2, all.data(),
                                      all.data(), true);
  // Copied before the next line overwrites the globals; the expected sum needs the weights the
  // tables were built with.
  const cards::DeckWeights built = cards::canonical_deck_weights;
  // With every global weight at 1, a kernel that read the globals instead of its tables would give
  // a different result.
  for (int c = 0; c < cards::kCardCount; ++c) cards::canonical_deck_weights[c] = cards::deck_distribution[c] = 1.0;
  const cards::TurnTables& turn = tables_.turns[0];
  const cards::RiverTables* river = nullptr;
  for (const cards::RiverTables& r : turn.rivers)
    if (r.copy_maps.size() > 1) river = &r;
  ASSERT_NE(river, nullptr);
  const FloatBuffer source = Buffer(std::vector<float>(river->hands.size(), 1.0f));
  std::vector<float> target(turn.hands.size(), 0.0f);
  AddExpanded(*river, target.data(), source, 2.0);
  std::vector<float> expected(turn.hands.size(), 0.0f);
  for (size_t j = 0; j < river->copy_maps.size(); ++j) {
    // Copy j is the river card moved j suits on from the representative, at the same rank.
    const int card = cards::CardNumber(cards::CardRank(river->card), cards::CardSuit(river->card) + int(j));
    const double weight = 2.0 * built[card] * river->deck_normaliser;
    for (size_t h = 0; h < river->hands.size(); ++h) {
      float& t = expected[river->copy_maps[j][h]];
      // Rounded to float after each addition, copy by copy, because the final comparison is exact
      // and another order or a single late rounding could differ.
      t = static_cast<float>(weight * 1.0 + t);
    }
  }
  EXPECT_EQ(target, expected);
}

}  // namespace
}  // namespace skarvel::engine
