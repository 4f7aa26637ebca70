/*
 * Checks the kernels that turn rows of 16-bit regrets into a strategy per hand and multiply it by
 * the hand's reach, for two, three and four actions. RunKernel sizes the outputs and picks the
 * kernel by action count, and the tests compare the products with worked numbers, a
 * double-precision oracle and one-hand runs. They also fix when an output loses its data, which
 * readers of the outputs must test for with HasData.
 */
#include "storage/short_strategy_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace skarvel::storage {
namespace {

using eval::FloatBuffer;
using Row = std::vector<uint16_t>;

FloatBuffer Filled(const std::vector<float>& values) {
  FloatBuffer buffer;
  buffer.Resize(static_cast<int32_t>(values.size()), false);
  std::copy(values.begin(), values.end(), buffer.data);
  return buffer;
}

// Runs the kernel for A rows over reach into freshly sized outputs.
template <int A>
std::vector<FloatBuffer> RunKernel(const std::vector<Row>& rows, const FloatBuffer& reach, const float* defaults) {
  // The length comes from the first row, and the kernel gets bare pointers, so the other rows and
  // reach must be at least as long.
  const int n = static_cast<int>(rows[0].size());
  std::vector<FloatBuffer> out(A);
  const uint16_t* row_ptrs[A];
  for (int a = 0; a < A; ++a) {
    out[a].Resize(n, false);
    row_ptrs[a] = rows[a].data();
  }
  if constexpr (A == 2) ShortStrategyKernel2(row_ptrs, out.data(), reach, n, defaults);
  if constexpr (A == 3) ShortStrategyKernel3(row_ptrs, out.data(), reach, n, defaults);
  if constexpr (A == 4) ShortStrategyKernel4(row_ptrs, out.data(), reach, n, defaults);
  return out;
}

TEST(ShortStrategyKernels, WorkedExamples) {
  const float defaults[2] = {0.9f, 0.1f};
  for (int n : {1, 11}) {
    // A regret of 3 against 1 gives 3/4 of the reach of 2, so 1.5, and the other action gets 0.5.
    const auto out = RunKernel<2>({Row(n, 3), Row(n, 1)}, Filled(std::vector<float>(n, 2.0f)), defaults);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(out[0].data[k], 1.5f);
      EXPECT_EQ(out[1].data[k], 0.5f);
    }
    const auto zero = RunKernel<2>({Row(n, 0), Row(n, 0)}, Filled(std::vector<float>(n, 2.0f)), defaults);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(zero[0].data[k], 2.0f * 0.9f);
      // In float, 1 - 0.9 is not the same number as 0.1, so the exact comparison tells the two
      // apart.
      EXPECT_EQ(zero[1].data[k], 2.0f * (1.0f - 0.9f));  // the last action's default is not read
    }
  }
}

// With blocks of 8 the lengths are a remainder alone, whole blocks alone, and both together.
// RunKernel gives the outputs storage beforehand, so a missing one was released by the kernel.
TEST(ShortStrategyKernels, ZeroProductsReleaseTheirOutputs) {
  const float defaults[3] = {0.2f, 0.3f, 0.5f};
  for (int n : {5, 24, 29}) {
    // Reach without data: every output released, counts kept.
    const auto none = RunKernel<3>({Row(n, 1), Row(n, 2), Row(n, 3)}, FloatBuffer(n), defaults);
    for (const auto& o : none) {
      EXPECT_FALSE(o.HasData());
      EXPECT_EQ(o.count, n);
    }
    // Reach of zeros everywhere: likewise.
    const auto zeros = RunKernel<3>({Row(n, 1), Row(n, 2), Row(n, 3)}, Filled(std::vector<float>(n, 0.0f)), defaults);
    for (const auto& o : zeros) EXPECT_FALSE(o.HasData());
    // A zero row of an action other than the last releases that action's output only.
    const auto one = RunKernel<3>({Row(n, 4), Row(n, 0), Row(n, 3)}, Filled(std::vector<float>(n, 1.0f)), defaults);
    EXPECT_TRUE(one[0].HasData());
    EXPECT_FALSE(one[1].HasData());
    EXPECT_TRUE(one[2].HasData());
  }
  // One non-zero hand in the scalar tail keeps the output.
  Row sparse(19, 0);
  // Hand 18 is the last of 19, after two blocks of 8, and its share is 5 / (5 + 1).
  sparse[18] = 5;
  const auto tail = RunKernel<2>({sparse, Row(19, 1)}, Filled(std::vector<float>(19, 1.0f)), defaults);
  EXPECT_TRUE(tail[0].HasData());
  EXPECT_EQ(tail[0].data[18], 5.0f / 6.0f);
}

// Compares the products with double arithmetic on random rows, then repeats sampled hands alone to
// tie the scalar path to the vector path.
template <int A>
void CheckAgainstOracle(std::mt19937& rng) {
  const int n = 1081;
  std::vector<Row> rows(A, Row(n));
  std::vector<float> reach(n);
  float defaults[A];
  for (int a = 0; a < A; ++a) defaults[a] = 1.0f / A;
  for (int k = 0; k < n; ++k) {
    // Every seventh hand is zero in all rows, so the defaults are exercised too.
    for (int a = 0; a < A; ++a) rows[a][k] = (k % 7 == 0) ? 0 : static_cast<uint16_t>(rng() % 65536);
    reach[k] = static_cast<float>(rng() % 1000) / 999.0f;
  }
  const auto out = RunKernel<A>(rows, Filled(reach), defaults);
  for (int k = 0; k < n; ++k) {
    double sum = 0;
    for (int a = 0; a < A; ++a) sum += rows[a][k];
    for (int a = 0; a < A; ++a) {
      const double strategy = sum > 0 ? rows[a][k] / sum : defaults[a];
      EXPECT_NEAR(out[a].data[k], reach[k] * strategy, 1e-6) << A << " " << k;
    }
  }
  // The vector blocks and the scalar remainder give the same bits.
  for (int k = 0; k < n; k += 41) {
    // A single hand whose product is 0 makes the kernel release that output, while the long row
    // stores a plain 0 there; the comparison below reads a released output as 0.
    std::vector<Row> single(A);
    for (int a = 0; a < A; ++a) single[a] = {rows[a][k]};
    const auto one = RunKernel<A>(single, Filled({reach[k]}), defaults);
    for (int a = 0; a < A; ++a)
      EXPECT_EQ(one[a].HasData() ? one[a].data[0] : 0.0f, out[a].data[k]);
  }
}

TEST(ShortStrategyKernels, MatchOracle) {
  std::mt19937 rng(31);
  CheckAgainstOracle<2>(rng);
  CheckAgainstOracle<3>(rng);
  CheckAgainstOracle<4>(rng);
}

}  // namespace
}  // namespace skarvel::storage
