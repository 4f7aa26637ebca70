/*
 * Checks the regret step on rows of 16-bit integers: a regret moves by floor((|d| s)^0.75) in the
 * direction of d, the action value less the node value, and stays put while |d| s is below 1.
 * Worked cases come first, then random rows judged twice, against pow in double within one unit
 * and against the same call on a single hand, bit for bit. The fused update is held to the same
 * step after forming the node value from the old regrets. Other tests cover locked hands,
 * averaging over runs and run lists that are refused.
 */
#include "storage/short_regret_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace skarvel::storage {
namespace {

using Row = std::vector<uint16_t>;

// Independent oracle of one step: floor((|d| s)^0.75) in double, within one unit, saturated.
void ExpectStep(uint16_t before, uint16_t after, double d, double s, const char* where) {
  const double x = std::fabs(d) * s;
  if (x < 1.0) {
    EXPECT_EQ(after, before) << where << " d=" << d << " s=" << s;
    return;
  }
  // Near a whole number the floor can fall on either side of it in float and in double, hence the
  // one unit of slack below: a power just under 8 would floor to 7.
  const double g = std::floor(std::pow(x, 0.75));
  const double target = d > 0 ? before + g : before - g;
  // Clamping after widening keeps the check strict at the ends: a target of 65536 or more admits
  // 65535 alone, and a target of -1 or less admits 0 alone.
  const double lo = std::clamp(target - 1, 0.0, 65535.0), hi = std::clamp(target + 1, 0.0, 65535.0);
  EXPECT_GE(after, lo) << where << " d=" << d << " s=" << s << " before=" << before;
  EXPECT_LE(after, hi) << where << " d=" << d << " s=" << s << " before=" << before;
}

// A difference whose |d| s lies clearly off the threshold 1, where float and double may disagree.
float RandomDifference(std::mt19937& rng, float s) {
  // Drawing the exponent evenly from -3 to 4 spreads |d| over 0.001 to 10000, so tiny and huge
  // steps both turn up. A draw within 0.001 of the threshold is thrown away and repeated.
  for (;;) {
    std::uniform_real_distribution<float> magnitude(-3.0f, 4.0f);
    const float d = std::pow(10.0f, magnitude(rng)) * ((rng() & 1) ? 1.0f : -1.0f);
    if (std::fabs(std::fabs(d) * s - 1.0f) > 1e-3f) return d;
  }
}

TEST(ShortRegretUpdate, WorkedSteps) {
  struct Case {
    uint16_t value;
    float action, node, scale;
    uint16_t expected;
  };
  const Case cases[] = {
      {0, 16.0f, 0.0f, 1.0f, 8},    // s = 1, d = 16: +8
      {0, 1.0f, 0.0f, 16.0f, 8},    // s = 16, d = 1: +8
      {5, 0.0f, 16.0f, 1.0f, 0},    // a decrease past the value gives 0, not a wrapped number
      {7, 0.5f, 0.0f, 1.0f, 7},     // |d| below 1/s: unchanged
      {7, 0.0f, 0.5f, 1.0f, 7},
      {65000, 1e6f, 0.0f, 1.0f, 65535},  // an increase saturates
      {100, 1e30f, 0.0f, 1e8f, 65535},   // so does a step far beyond the range
      {100, 0.0f, 1e30f, 1e8f, 0},
  };
  for (const auto& c : cases) {
    // Alone (scalar remainder) and in the middle of a vector block: the same result.
    for (int n : {1, 19}) {
      // All hands start equal, so a hand that differs points at the path that handled its
      // position. With 19 hands, blocks of 8 or of 16 both leave three over.
      Row row(n, c.value);
      std::vector<float> node(n, c.node), action(n, c.action);
      // Node values come before action values in this call; swapping them would flip the sign of
      // d. The empty list asks for no averaging and the null mask locks no hand.
      ASSERT_TRUE(UpdateU16RegretsMasked(row.data(), node.data(), action.data(), n, {}, nullptr, c.scale));
      for (int k = 0; k < n; ++k) EXPECT_EQ(row[k], c.expected) << c.value << " " << c.action << " n=" << n;
    }
  }
}

// Here d is 0 - 16 = -16, so the step is 16^0.75 = 8 and 20 falls to 12. Nine hands are one more
// than a block of 8.
TEST(ShortRegretUpdate, NullActionValuesActAsZero) {
  Row row = {20, 20, 20, 20, 20, 20, 20, 20, 20};
  const std::vector<float> node(9, 16.0f);
  ASSERT_TRUE(UpdateU16RegretsMasked(row.data(), node.data(), nullptr, 9, {}, nullptr, 1.0f));
  for (uint16_t v : row) EXPECT_EQ(v, 12);
}

TEST(ShortRegretUpdate, MatchesPowerOracleAndVectorMatchesScalar) {
  std::mt19937 rng(17);
  // The threshold on |d| is 1/s, from 100 at the first scale down to 0.001 at the last, so the
  // rows go from mostly unchanged to mostly moving.
  const float scales[] = {0.01f, 0.3f, 1.0f, 7.5f, 64.0f, 1000.0f};
  for (const float s : scales) {
    // 1081 is 135 blocks of 8 plus one, or 67 blocks of 16 plus nine, so either width leaves a
    // remainder.
    const int n = 1081;
    Row row(n), before(n);
    std::vector<float> node(n), action(n);
    for (int k = 0; k < n; ++k) {
      row[k] = static_cast<uint16_t>(rng() % 40000);
      node[k] = static_cast<float>(rng() % 1000) / 10.0f;
      action[k] = node[k] + RandomDifference(rng, s);
    }
    // The update works in place, so the old regrets must be copied before the call; both checks
    // below start from them.
    before = row;
    ASSERT_TRUE(UpdateU16RegretsMasked(row.data(), node.data(), action.data(), n, {}, nullptr, s));
    for (int k = 0; k < n; ++k) {
      // The difference is taken again in float because node + d was rounded when stored; the
      // oracle must judge the difference the arrays really hold, not the one drawn.
      ExpectStep(before[k], row[k], static_cast<double>(action[k] - node[k]), s, "vector");
      // The same hand alone, through the scalar path: bit-identical.
      uint16_t single = before[k];
      ASSERT_TRUE(UpdateU16RegretsMasked(&single, &node[k], &action[k], 1, {}, nullptr, s));
      ASSERT_EQ(single, row[k]) << k;
    }
  }
}

// The locked positions are the start, the inside and the end of blocks of 8, and one hand beyond
// 16, so a mask shifted by one or ignored in the remainder would show.
TEST(ShortRegretUpdate, LockedHandsKeepTheirValues) {
  const int n = 21;
  Row row(n, 50);
  std::vector<uint8_t> mask(n, 0);
  for (int k : {0, 3, 8, 15, 20}) mask[k] = 1;
  const std::vector<float> node(n, 0.0f), action(n, 100.0f);
  ASSERT_TRUE(UpdateU16RegretsMasked(row.data(), node.data(), action.data(), n, {}, mask.data(), 1.0f));
  for (int k = 0; k < n; ++k) EXPECT_EQ(row[k], mask[k] ? 50 : 50 + 31) << k;  // floor(100^0.75) = 31
}

// Runs are consecutive lengths counted from the first hand, and the mean is rounded down: (10 +
// 11) / 2 gives 10, and (2 + 3 + 9) / 3 gives 4.
TEST(ShortRegretUpdate, RunAveraging) {
  Row row = {10, 11, 20};
  const int16_t runs[] = {2, 1};
  ASSERT_TRUE(AverageEqualStrengthRuns(row.data(), 3, runs, nullptr));
  EXPECT_EQ(row, Row({10, 10, 20}));

  // Zero-length runs cover nothing; a run of one keeps its value.
  Row other = {1, 2, 3, 9};
  const int16_t with_empty[] = {0, 1, 0, 3};
  ASSERT_TRUE(AverageEqualStrengthRuns(other.data(), 4, with_empty, nullptr));
  EXPECT_EQ(other, Row({1, 4, 4, 4}));

  // A locked hand inside a run keeps its value and stays out of the mean.
  Row locked = {10, 1000, 12, 7};
  const uint8_t mask[] = {0, 1, 0, 0};
  const int16_t one_run[] = {3, 1};
  ASSERT_TRUE(AverageEqualStrengthRuns(locked.data(), 4, one_run, mask));
  // The mean is (10 + 12) / 2 = 11; with the locked 1000 counted it would be 340.
  EXPECT_EQ(locked, Row({11, 1000, 11, 7}));
}

// The first list covers four hands of a row of three. The second sums to 2 and would fit, so it
// shows that a negative length is refused by itself. The row must come back untouched, which means
// the list is checked before anything is written: a step of floor(50^0.75) = 18 would be visible.
TEST(ShortRegretUpdate, RunListsPastTheRowAreRefused) {
  const std::vector<int16_t> too_long = {2, 2};
  const std::vector<int16_t> negative = {-1, 3};
  Row row = {1, 2, 3};
  const std::vector<float> node(3, 0.0f), action(3, 50.0f);
  for (const auto& runs : {too_long, negative}) {
    EXPECT_FALSE(AverageEqualStrengthRuns(row.data(), 3, runs, nullptr));
    EXPECT_FALSE(UpdateU16RegretsMasked(row.data(), node.data(), action.data(), 3, runs, nullptr, 1.0f));
    uint16_t* rows[2] = {row.data(), row.data()};
    const float* actions[2] = {action.data(), action.data()};
    const float defaults[3] = {0.5f, 0.25f, 0.25f};
    std::vector<float> values(3);
    EXPECT_FALSE(FusedRegretUpdate2(rows, values.data(), actions, 3, runs, defaults, 1.0f));
    EXPECT_EQ(row, Row({1, 2, 3}));
  }
  // Runs that end before the last hand are fine.
  const int16_t short_runs[] = {2};
  EXPECT_TRUE(AverageEqualStrengthRuns(row.data(), 3, short_runs, nullptr));
  EXPECT_EQ(row, Row({1, 1, 3}));
}

// With no regrets the strategy is the defaults, so the node value is 0.9 * 10 + 0.1 * 0 = 9. The
// first action has d = 1, exactly on the threshold, and still steps by 1; the second has d = -9
// and stays at the floor of 0.
TEST(ShortRegretUpdate, FusedWorkedExample) {
  for (int n : {1, 9}) {
    Row r0(n, 0), r1(n, 0);
    std::vector<float> x0(n, 10.0f), x1(n, 0.0f), values(n);
    uint16_t* rows[2] = {r0.data(), r1.data()};
    const float* actions[2] = {x0.data(), x1.data()};
    const float defaults[2] = {0.9f, 0.1f};
    ASSERT_TRUE(FusedRegretUpdate2(rows, values.data(), actions, n, {}, defaults, 1.0f));
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(values[k], 9.0f);
      EXPECT_EQ(r0[k], 1);
      EXPECT_EQ(r1[k], 0);
    }
  }
}

// The fused update against a double-precision reading of its definition.
template <int A>
void CheckFusedAgainstOracle(std::mt19937& rng, float s) {
  const int n = 1081;
  std::vector<Row> rows(A, Row(n));
  std::vector<std::vector<float>> x(A, std::vector<float>(n));
  float defaults[A];
  for (int a = 0; a < A; ++a) defaults[a] = 1.0f / A;
  for (int k = 0; k < n; ++k)
    for (int a = 0; a < A; ++a) {
      // Every fifth hand has zero regrets in all rows, which forces the fallback to the defaults.
      rows[a][k] = (k % 5 == 0) ? 0 : static_cast<uint16_t>(rng() % 3000);
      x[a][k] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 7.0f;
    }
  const std::vector<Row> before = rows;
  std::vector<float> values(n);
  uint16_t* row_ptrs[A];
  const float* x_ptrs[A];
  for (int a = 0; a < A; ++a) {
    row_ptrs[a] = rows[a].data();
    x_ptrs[a] = x[a].data();
  }
  bool done;
  if constexpr (A == 2) done = FusedRegretUpdate2(row_ptrs, values.data(), x_ptrs, n, {}, defaults, s);
  else done = FusedRegretUpdate3(row_ptrs, values.data(), x_ptrs, n, {}, defaults, s);
  ASSERT_TRUE(done);
  for (int k = 0; k < n; ++k) {
    double sum = 0, v = 0;
    for (int a = 0; a < A; ++a) sum += before[a][k];
    // The node value uses the regrets from before the call; the updated rows would give another
    // strategy and another d.
    for (int a = 0; a < A; ++a) v += (sum > 0 ? before[a][k] / sum : double{defaults[a]}) * x[a][k];
    EXPECT_NEAR(values[k], v, 1e-4 * (1 + std::fabs(v))) << k;
    for (int a = 0; a < A; ++a) {
      const double d = x[a][k] - v;
      if (std::fabs(std::fabs(d) * s - 1.0) < 1e-3) continue;  // too close to the threshold to judge
      ExpectStep(before[a][k], rows[a][k], d, s, "fused");
    }
  }
  // Vector blocks and the scalar remainder agree: each hand alone gives the same bits.
  for (int k = 0; k < n; k += 37) {
    // One-hand rows are built from the old regrets, since the rows themselves already hold the
    // result.
    uint16_t single[A];
    uint16_t* single_ptrs[A];
    const float* single_x[A];
    for (int a = 0; a < A; ++a) {
      single[a] = before[a][k];
      single_ptrs[a] = &single[a];
      single_x[a] = &x[a][k];
    }
    float value;
    if constexpr (A == 2) FusedRegretUpdate2(single_ptrs, &value, single_x, 1, {}, defaults, s);
    else FusedRegretUpdate3(single_ptrs, &value, single_x, 1, {}, defaults, s);
    EXPECT_EQ(value, values[k]);
    for (int a = 0; a < A; ++a) EXPECT_EQ(single[a], rows[a][k]);
  }
}

TEST(ShortRegretUpdate, FusedMatchesOracle) {
  std::mt19937 rng(23);
  for (float s : {0.05f, 1.0f, 12.0f}) {
    CheckFusedAgainstOracle<2>(rng, s);
    CheckFusedAgainstOracle<3>(rng, s);
  }
}

// The defaults put all weight on the third action, whose values are 0, so the node value is 0 and
// d equals the action value. That leaves the effect of averaging alone to be read from the rows.
TEST(ShortRegretUpdate, FusedAveragesRunsOfEveryRow) {
  Row r0 = {0, 0, 0}, r1 = {0, 0, 0}, r2 = {0, 0, 0};
  const std::vector<float> x0 = {16, 0, 0}, x1 = {0, 0, 81}, x2 = {0, 0, 0};
  std::vector<float> values(3);
  uint16_t* rows[3] = {r0.data(), r1.data(), r2.data()};
  const float* actions[3] = {x0.data(), x1.data(), x2.data()};
  const float defaults[3] = {0.0f, 0.0f, 1.0f};
  const int16_t runs[] = {2, 1};
  ASSERT_TRUE(FusedRegretUpdate3(rows, values.data(), actions, 3, runs, defaults, 1.0f));
  EXPECT_EQ(r0, Row({4, 4, 0}));   // 8 and 0 averaged
  EXPECT_EQ(r1, Row({0, 0, 27}));  // floor(81^0.75)
  EXPECT_EQ(r2, Row({0, 0, 0}));
}

}  // namespace
}  // namespace skarvel::storage
