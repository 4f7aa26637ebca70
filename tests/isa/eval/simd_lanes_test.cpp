// The vector layer: transposes and lane predicates at every lane count.
#include "eval/simd/lane_blocks.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wpsabi"

#include <cfloat>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace skarvel::eval::simd {
namespace {

// Copies the lanes out through memory, in index order, so that they can be compared one by one.
template <int P>
std::vector<float> ToFloats(const Vec<P>& v) {
  std::vector<float> out(P);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// Needs at least P values. The unaligned load is required because vector storage need not have the
// alignment of the SIMD type.
template <int P>
Vec<P> FromFloats(const std::vector<float>& values) {
  return LoadU<P>(values.data());
}

template <int P>
void CheckLaneCount() {
  Vec<P> rows[P];
  for (int r = 0; r < P; ++r) {
    std::vector<float> row(P);
    // Row 2, column 3 holds 203; after the transpose that value must stand in row 3, column 2.
    for (int c = 0; c < P; ++c) row[c] = float(100 * r + c);
    rows[r] = FromFloats<P>(row);
  }
  // The transpose works in place, so `rows` holds the columns from here on.
  Transpose<P>(rows);
  for (int r = 0; r < P; ++r)
    for (int c = 0; c < P; ++c) ASSERT_EQ(ToFloats<P>(rows[r])[c], float(100 * c + r)) << P << " " << r << " " << c;

  // Lane arrays to hand-major vectors and back, with a partial last block and lanes
  // beyond N left alone.
  constexpr int N = P > 1 ? P - 1 : 1;
  // Two full blocks and one hand more: for P = 4 that is 9 hands, with N = 3 lanes in use.
  const int hands = 2 * P + 1;
  std::vector<std::vector<float>> lanes(P, std::vector<float>(hands, -1.0f));
  std::vector<float*> pointers;
  for (int k = 0; k < P; ++k) {
    for (int h = 0; h < hands; ++h) lanes[k][h] = float(1000 * k + h);
    pointers.push_back(lanes[k].data());
  }
  // A single lane leaves none to spare beyond N, so the moves are checked from two lanes on.
  if constexpr (P > 1) {
    std::vector<Vec<P>> hand_major(hands);
    // The lane beyond N must come out as 0 in each vector, although its array holds other values.
    GatherHands<P, N>(hand_major.data(), pointers.data(), hands);
    for (int h = 0; h < hands; ++h)
      for (int k = 0; k < P; ++k) ASSERT_EQ(ToFloats<P>(hand_major[h])[k], k < N ? float(1000 * k + h) : 0.0f);
    // Adding 0.5 is exact for these small numbers, so equality can be tested, and it separates
    // lanes written back from the one that must keep its old contents.
    for (auto& hand : hand_major) hand = hand + Splat<P>(0.5f);
    ScatterHands<P, N>(pointers.data(), hand_major.data(), hands);
    for (int k = 0; k < P; ++k)
      for (int h = 0; h < hands; ++h) ASSERT_EQ(lanes[k][h], k < N ? float(1000 * k + h) + 0.5f : float(1000 * k + h));
  }

  // Predicates: -0.0 is zero, NaN is not.
  std::vector<float> values(P, 0.0f);
  values[P - 1] = -0.0f;
  EXPECT_TRUE(AllZero<P>(FromFloats<P>(values)));
  EXPECT_FALSE(AnyPositive<P>(FromFloats<P>(values)));
  values[P - 1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(AnyNonZero<P>(FromFloats<P>(values)));
  EXPECT_FALSE(AllAbsBelow<P>(FromFloats<P>(values), FLT_MIN));
  // A magnitude exactly at the limit separates the two predicates: "at most" holds, "below" does
  // not.
  values[P - 1] = -FLT_MIN;
  EXPECT_TRUE(AllAbsAtMost<P>(FromFloats<P>(values), FLT_MIN));
  EXPECT_FALSE(AllAbsBelow<P>(FromFloats<P>(values), FLT_MIN));
  // One positive lane is enough, whatever the others hold. With P = 1 this replaces the negative
  // value.
  values[0] = 2.0f;
  EXPECT_TRUE(AnyPositive<P>(FromFloats<P>(values)));
}

TEST(SimdLanes, TransposesMovesAndPredicatesAtEveryLaneCount) {
  CheckLaneCount<1>();
  CheckLaneCount<2>();
  CheckLaneCount<4>();
  CheckLaneCount<8>();
  CheckLaneCount<16>();
}

}  // namespace
}  // namespace skarvel::eval::simd
