// The storage kernels against scalar references: double precision for the float
// kernels (a few ulps), exact integer arithmetic for the integer kernels, and the
// kernels' own single-precision formulas evaluated one hand at a time, which
// every vector width must reproduce bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "eval/float_buffer.h"
#include "storage/storage_kernels.h"

namespace skarvel::storage {
namespace {

// Hand counts around every block boundary of both programs, and a full river board.
const std::vector<int32_t> kCounts = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1081};
constexpr float kCanary = -12345.0f;
// Twenty is more than a block of 16, so a whole vector stored just past the row still lands on
// canaries and not outside the vector.
constexpr int kSpare = 20;  // canary values after the n hands of every row

// Comparing bits is stricter than comparing floats: it separates 0 from -0. Copying with memcpy
// avoids reading a float through an integer pointer, which C++ does not allow.
uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Distance in units in the last place of the reference's magnitude.
double Ulps(float value, double reference) {
  // The floor of 1e-30 avoids dividing by zero when the reference is 0. The unit scales with the
  // reference itself, so for values just below a power of two it is nearly two real float steps
  // and the distance comes out up to half as large.
  const double unit = std::max(std::fabs(reference), 1e-30) * std::numeric_limits<float>::epsilon();
  return std::fabs(value - reference) / unit;
}

// The vector must outlive this object and must not reallocate meanwhile, since the buffer keeps
// its raw pointer. The destructor clears that pointer before the member is destroyed, so the
// buffer no longer refers to memory that belongs to the vector.
struct Buffer {  // a FloatBuffer over a vector the test owns
  explicit Buffer(std::vector<float>& values, int32_t count) {
    buffer.data = values.data();
    buffer.count = count;
  }
  ~Buffer() { buffer.data = nullptr; }
  eval::FloatBuffer buffer;
};

// Random rows with kSpare sentinel entries after the n real ones. A fixed seed makes a test
// repeatable, but the methods draw from one generator, so adding or reordering a call changes the
// data that follows it.
class Rows {
 public:
  explicit Rows(uint32_t seed) : random_(seed) {}
  // n values followed by canaries; about a quarter zero, a few tiny.
  std::vector<float> Regrets(int32_t n) {
    std::vector<float> row(n + kSpare, kCanary);
    for (int32_t h = 0; h < n; ++h) {
      const uint32_t kind = random_() % 8;
      // Kinds 0 and 1 give zero, and kind 2 gives a subnormal, below the smallest normal float.
      // The others scale a number in [0, 1) by a power of two from 2^-10 to 2^19.
      row[h] = kind < 2 ? 0.0f : kind == 2 ? 1e-39f : std::ldexp(Uniform(), static_cast<int>(random_() % 30) - 10);
    }
    return row;
  }
  std::vector<float> Values(int32_t n) {
    std::vector<float> row(n + kSpare, kCanary);
    // The values have either sign and reach a magnitude of 0.5 * 2^14 = 8192.
    for (int32_t h = 0; h < n; ++h) row[h] = (Uniform() - 0.5f) * std::ldexp(1.0f, static_cast<int>(random_() % 20) - 5);
    return row;
  }
  std::vector<float> Strategy(int32_t n) {
    std::vector<float> row(n + kSpare, kCanary);
    for (int32_t h = 0; h < n; ++h) row[h] = random_() % 5 == 0 ? 0.0f : Uniform();
    return row;
  }
  // The limit is exclusive, so the default of 65536 covers the full 16-bit range. About a quarter
  // of the hands are forced to zero.
  std::vector<uint16_t> Shorts(int32_t n, uint32_t limit = 65536) {
    std::vector<uint16_t> row(n + kSpare, 0xBEEF);
    for (int32_t h = 0; h < n; ++h) row[h] = random_() % 4 == 0 ? 0 : static_cast<uint16_t>(random_() % limit);
    return row;
  }
  std::vector<uint8_t> Mask(int32_t n) {
    std::vector<uint8_t> mask(n + kSpare, 1);
    // The density is drawn once for the row: 0 locks nobody, 1 locks about a quarter of the hands
    // and 2 about half.
    const uint32_t density = random_() % 3;  // none, some, many locked
    for (int32_t h = 0; h < n; ++h) mask[h] = density == 0 ? 0 : (random_() % 4) < density;
    return mask;
  }
  float Uniform() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random_); }

 private:
  std::mt19937 random_;
};

// A failed ASSERT here leaves only this helper, so the calling test carries on with its own
// checks.
void ExpectCanaries(const std::vector<float>& row, int32_t n) {
  for (int k = 0; k < kSpare; ++k) ASSERT_EQ(row[n + k], kCanary) << "written past n = " << n;
}
void ExpectCanaries(const std::vector<uint16_t>& row, int32_t n) {
  for (int k = 0; k < kSpare; ++k) ASSERT_EQ(row[n + k], 0xBEEF) << "written past n = " << n;
}

// The two roots multiply to |d|^0.5 * |d|^0.25; for 16 that is 4 * 2 = 8. Square root and product
// are correctly rounded operations, so scalar code can match a vector kernel bit for bit, which
// pow could not promise.
float SingleStep(float d) {  // |d|^0.75 as the kernels form it
  const float root = std::sqrt(std::fabs(d));
  return root * std::sqrt(root);
}

TEST(StorageKernels, RegretUpdateMatchesReference) {
  Rows rows(1);
  for (int32_t n : kCounts) {
    for (int variant = 0; variant < 4; ++variant) {
      // The variants are neither array, actions alone, nodes alone, and both together with a mask.
      // A null array counts as zeros, so variant 0 has d = 0 throughout.
      const bool has_action = variant & 1, has_node = variant & 2;
      std::vector<float> regrets = rows.Regrets(n), actions = rows.Values(n), nodes = rows.Values(n);
      const std::vector<uint8_t> mask = rows.Mask(n);
      const std::vector<float> before = regrets;
      UpdateRegretRow(regrets.data(), has_action ? actions.data() : nullptr, has_node ? nodes.data() : nullptr,
                      variant == 3 ? mask.data() : nullptr, n);
      ExpectCanaries(regrets, n);
      for (int32_t h = 0; h < n; ++h) {
        if (variant == 3 && mask[h]) {
          // The bits must survive even for a stored 1e-39, which an unlocked hand with d = 0 would
          // lose to the floor.
          ASSERT_EQ(Bits(regrets[h]), Bits(before[h])) << "locked hand " << h;
          continue;
        }
        const float a = has_action ? actions[h] : 0.0f, v = has_node ? nodes[h] : 0.0f;
        const float d = a - v;
        // The single-precision formula, bit for bit.
        const float r = before[h] + (d < 0 ? -SingleStep(d) : SingleStep(d));
        // One comparison covers negative sums and positive ones below the smallest normal float:
        // both store a plain 0.
        ASSERT_EQ(Bits(regrets[h]), Bits(r >= kFloatMin ? r : 0.0f)) << "n " << n << " hand " << h;
        // Double reference: R + sign(d)|d|^0.75, floored at FLT_MIN.
        const double dd = static_cast<double>(a) - v;
        const double step = std::pow(std::fabs(dd), 0.75);
        const double reference = before[h] + (dd < 0 ? -step : step);
        // References between 0 and twice the floor are not judged, because rounding may put the
        // kernel's sum on either side of it.
        if (reference > 2 * kFloatMin) {
          // The tolerance follows the larger operand, not the result: when regret and step nearly
          // cancel, the small difference carries the rounding error of both.
          const double scale = std::max<double>(std::fabs(before[h]), step);
          ASSERT_LE(std::fabs(regrets[h] - reference), 4 * scale * std::numeric_limits<float>::epsilon());
        } else if (reference < 0) {
          ASSERT_EQ(regrets[h], 0.0f);
        }
      }
    }
  }
}

TEST(StorageKernels, RegretUpdateEdgeCases) {
  // d = 0 keeps a normal regret; tiny or negative sums store exactly 0.
  std::vector<float> regrets = {3.5f, 1e-39f, 2.0f, 1.0f, 0.0f};
  const std::vector<float> actions = {1.0f, 1.0f, 1.0f, 1.0f, 16.0f};
  // In the fourth hand 1 + 1e-7 rounds to the next float after 1, so d is -2^-23. Its step is
  // still about 6.4e-6, large enough to bring the regret visibly below 1.
  const std::vector<float> nodes = {1.0f, 1.0f, 17.0f, 1.0f + 1e-7f, 0.0f};
  UpdateRegretRow(regrets.data(), actions.data(), nodes.data(), nullptr, 5);
  EXPECT_EQ(regrets[0], 3.5f);
  EXPECT_EQ(Bits(regrets[1]), 0u);
  EXPECT_EQ(Bits(regrets[2]), 0u);  // 2 - 16^0.75 = -6: floored
  EXPECT_LT(regrets[3], 1.0f);
  EXPECT_EQ(regrets[4], 8.0f);  // 16^0.75
}

double RelativeReference(double value, double sum) { return value / sum; }

TEST(StorageKernels, FloatRegretMatching) {
  Rows rows(2);
  // These defaults deliberately need not sum to 1: each output is compared with its own entry, so
  // the last action is not computed as a remainder here.
  const float defaults[3] = {0.25f, 0.5f, 0.125f};
  for (int32_t n : kCounts) {
    std::vector<float> r[3] = {rows.Regrets(n), rows.Regrets(n), rows.Regrets(n)};
    std::vector<float> o[3] = {std::vector<float>(n + kSpare, kCanary), std::vector<float>(n + kSpare, kCanary),
                               std::vector<float>(n + kSpare, kCanary)};
    for (int actions = 2; actions <= 3; ++actions) {
      if (actions == 2)
        RegretMatchFloat2(r[0].data(), r[1].data(), o[0].data(), o[1].data(), n, defaults);
      else
        RegretMatchFloat3(r[0].data(), r[1].data(), r[2].data(), o[0].data(), o[1].data(), o[2].data(), n,
                          defaults);
      for (int a = 0; a < actions; ++a) ExpectCanaries(o[a], n);
      for (int32_t h = 0; h < n; ++h) {
        // The additions run from left to right in float, because another order could round
        // differently and break the bit comparison.
        float sum = r[0][h] + r[1][h];
        if (actions == 3) sum = sum + r[2][h];
        double exact = 0;
        for (int a = 0; a < actions; ++a) exact += r[a][h];
        for (int a = 0; a < actions; ++a) {
          // The test is on the sum, not on single regrets. Two or three values of 1e-39 still add
          // up to less than the smallest normal float, so such a hand gets the defaults.
          if (sum >= kFloatMin) {
            ASSERT_EQ(Bits(o[a][h]), Bits(r[a][h] / sum));
            ASSERT_LE(Ulps(o[a][h], RelativeReference(r[a][h], exact)), 3.0) << n << " " << h;
          } else {
            ASSERT_EQ(o[a][h], defaults[a]);
          }
        }
      }
    }
  }
}

TEST(StorageKernels, NormalizeStrategyClampsAndFallsBack) {
  Rows rows(3);
  for (int32_t n : kCounts) {
    std::vector<float> row = rows.Regrets(n), sums = rows.Regrets(n);
    // A quotient of 2 sums + 1 over sums is above 2 and must be cut to 1. Where the sum is zero or
    // tiny, the fallback takes precedence over this clamp.
    for (int32_t h = 0; h < n; h += 5) row[h] = 2 * sums[h] + 1.0f;  // quotient above 1
    eval::FloatBuffer out;
    NormalizeStrategy(out, row.data(), n, sums.data(), 0.75f);
    ASSERT_EQ(out.count, n);
    for (int32_t h = 0; h < n; ++h) {
      if (sums[h] >= kFloatMin) {
        const float q = row[h] / sums[h];
        ASSERT_EQ(Bits(out.data[h]), Bits(q > 1.0f ? 1.0f : q));
      } else {
        ASSERT_EQ(out.data[h], 0.75f);
      }
    }
    out.Release();
  }
  // Sums between 0 and FLT_MIN count as none.
  const float row[2] = {1e-39f, 1.0f}, sums[2] = {1.1e-38f, 1.0f};
  float out[2];
  // The first quotient would be about 0.09, yet 0.5 is expected, because 1.1e-38 lies just under
  // the smallest normal float, about 1.18e-38.
  NormalizeStrategyRow(out, row, sums, 2, 0.5f);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 1.0f);
}

TEST(StorageKernels, ShortRegretMatching) {
  Rows rows(4);
  const float defaults[4] = {0.9f, 0.05f, 0.03f, 0.02f};
  for (int32_t n : kCounts) {
    std::vector<uint16_t> r[4] = {rows.Shorts(n), rows.Shorts(n), rows.Shorts(n), rows.Shorts(n)};
    // Random rows would seldom be zero in all four actions at once, so every fourth hand is
    // cleared to reach the defaults.
    for (int32_t h = 0; h < n; h += 4) r[0][h] = r[1][h] = r[2][h] = r[3][h] = 0;  // no strategy
    std::vector<float> o[4];
    for (auto& out : o) out.assign(n + kSpare, kCanary);
    float* outs[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
    const uint16_t* ins[4] = {r[0].data(), r[1].data(), r[2].data(), r[3].data()};

    RegretMatchShort2(ins[0], ins[1], outs[0], outs[1], n, defaults);
    for (int32_t h = 0; h < n; ++h) {
      const float sum = static_cast<float>(r[0][h]) + static_cast<float>(r[1][h]);
      // With two actions the second output is one minus the first, also for the defaults: it
      // becomes 1 - 0.9, not the 0.05 in the table.
      const float first = sum > 0 ? r[0][h] / sum : defaults[0];
      ASSERT_EQ(Bits(o[0][h]), Bits(first));
      ASSERT_EQ(Bits(o[1][h]), Bits(1.0f - first));
      if (sum > 0) {
        // Two 16-bit regrets add up to at most 131070, which float holds exactly, so the division
        // is the one operation that rounds.
        ASSERT_LE(Ulps(o[0][h], static_cast<double>(r[0][h]) / (r[0][h] + r[1][h])), 1.0);
      }
    }
    for (int actions = 3; actions <= 4; ++actions) {
      if (actions == 3)
        RegretMatchShort3(ins, outs, n, defaults);
      else
        RegretMatchShort4(ins, outs, n, defaults);
      for (int a = 0; a < actions; ++a) ExpectCanaries(o[a], n);
      for (int32_t h = 0; h < n; ++h) {
        int64_t sum = 0;
        for (int a = 0; a < actions; ++a) sum += r[a][h];
        for (int a = 0; a < actions; ++a) {
          // From three actions on, each output has its own quotient or its own default, unlike the
          // two-action kernel above.
          const float expected = sum ? static_cast<float>(r[a][h]) / static_cast<float>(sum) : defaults[a];
          ASSERT_EQ(Bits(o[a][h]), Bits(expected)) << actions << " " << n << " " << h;
          if (sum) {
            ASSERT_LE(Ulps(o[a][h], static_cast<double>(r[a][h]) / sum), 1.0);
          }
        }
      }
    }
  }
}

// The largest total is 65535 * 2^14 + 65535 + 2^20 = 1074839551, about half of what a signed
// 32-bit integer holds. A larger shift or wider ints would need that bound worked out again.
TEST(StorageKernels, IntegerSumRows) {
  Rows rows(5);
  for (int32_t n : kCounts) {
    const std::vector<uint16_t> a = rows.Shorts(n), b = rows.Shorts(n);
    std::vector<int32_t> ints(n + kSpare, 777);
    for (int32_t h = 0; h < n; ++h) ints[h] = static_cast<int32_t>(rows.Uniform() * (1 << 20));
    for (int32_t shift : {0, 3, 14}) {  // the sums stay inside 31 bits
      std::vector<int32_t> sums(n + kSpare, 777);
      // The add kernels accumulate into the row, so the real hands start at 0 while the spare ones
      // keep 777 as a sentinel.
      for (int32_t h = 0; h < n; ++h) sums[h] = 0;
      AddShiftedShortRow(sums.data(), a.data(), shift, n);
      AddShortRow(sums.data(), b.data(), n);
      AddIntRow(sums.data(), ints.data(), n);
      for (int k = 0; k < kSpare; ++k) ASSERT_EQ(sums[n + k], 777);
      std::vector<float> out(n + kSpare, kCanary), out2(n + kSpare, kCanary), out3(n + kSpare, kCanary);
      // Normalizing needs the finished totals, so it runs after the three additions. Each part is
      // divided by the same sums.
      NormalizeShiftedShortRow(a.data(), shift, sums.data(), out.data(), n, 0.5f);
      NormalizeShortRow(b.data(), sums.data(), out2.data(), n, 0.5f);
      NormalizeIntRow(ints.data(), sums.data(), out3.data(), n, 0.5f);
      ExpectCanaries(out, n);
      for (int32_t h = 0; h < n; ++h) {
        const int64_t shifted = int64_t{a[h]} << shift;
        const int64_t exact = shifted + b[h] + ints[h];
        ASSERT_EQ(sums[h], exact);
        // Totals above 2^24 may round when converted. Numerator and total are converted separately
        // before the division, and the expected bits depend on that order.
        const float total = static_cast<float>(sums[h]);
        ASSERT_EQ(Bits(out[h]), Bits(exact > 0 ? static_cast<float>(shifted) / total : 0.5f));
        ASSERT_EQ(Bits(out2[h]), Bits(exact > 0 ? static_cast<float>(b[h]) / total : 0.5f));
        ASSERT_EQ(Bits(out3[h]), Bits(exact > 0 ? static_cast<float>(ints[h]) / total : 0.5f));
      }
    }
  }
}

TEST(StorageKernels, StoreFloatsAsShortTruncatesAndClamps) {
  // Nine values fill one block of 8 and leave 12.5 for the remainder. NaN and negative input give
  // 0, 65535.9 is truncated to 65535, and 70000 is clamped to it.
  const std::vector<float> source = {2.9f, -0.5f, 0.0f, 65535.9f, 70000.0f, std::nanf(""), 1.0f, -1e30f, 12.5f};
  std::vector<uint16_t> row(source.size() + kSpare, 0xBEEF);
  StoreFloatsAsShort(row.data(), source.data(), static_cast<int32_t>(source.size()), 1.0f);
  const std::vector<uint16_t> expected = {2, 0, 0, 65535, 65535, 0, 1, 0, 12};
  EXPECT_EQ(std::vector<uint16_t>(row.begin(), row.begin() + source.size()), expected);
  ExpectCanaries(row, static_cast<int32_t>(source.size()));

  Rows rows(6);
  for (int32_t n : kCounts) {
    const std::vector<float> values = rows.Strategy(n);
    std::vector<uint16_t> stored(n + kSpare, 0xBEEF);
    StoreFloatsAsShort(stored.data(), values.data(), n, 10000.0f);
    ExpectCanaries(stored, n);
    // Strategy values lie between 0 and 1, so the products stay within 10000 and the plain casts
    // in this reference need no clamp.
    for (int32_t h = 0; h < n; ++h) ASSERT_EQ(stored[h], static_cast<uint16_t>(static_cast<int32_t>(10000.0f * values[h])));
  }
}

// The exponent rule by plain integer arithmetic: t = row + trunc(w' s + 0.5)
// saturated at 2^32 - 1, halved while the largest exceeds the limit.
void AccumulateShortReference(std::vector<uint16_t>& row, const std::vector<float>& s, int32_t n, uint8_t& e,
                              uint32_t limit, float w) {
  // The row counts in units of 2^e, so the weight is converted to that unit first: a weight of 2
  // at e = 1 adds 1 for a strategy of 1.
  const float scaled = static_cast<float>(w / std::ldexp(1.0, e));
  std::vector<uint64_t> t(n);
  uint64_t largest = 0;
  for (int32_t h = 0; h < n; ++h) {
    const float x = scaled * s[h] + 0.5f;
    // The negated comparison sends NaN to 0 along with negative input. Large values are capped
    // before the cast, since converting a float that does not fit the integer type is undefined.
    const uint64_t increment = !(x > 0) ? 0 : x >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint64_t>(x);
    t[h] = std::min<uint64_t>(row[h] + increment, 0xFFFFFFFFu);
    largest = std::max(largest, t[h]);
  }
  // The exponent belongs to the whole row, so one hand above the limit halves all of them.
  // Shifting keeps the order of values, so the halved largest is still the largest and no new
  // search is needed.
  while (largest > limit) {
    for (auto& value : t) value >>= 1;
    largest >>= 1;
    ++e;
  }
  for (int32_t h = 0; h < n; ++h) row[h] = static_cast<uint16_t>(std::min<uint64_t>(t[h], 65535));
}

TEST(StorageKernels, AccumulateShortRowHalvesAboveTheLimit) {
  // 65535 plus any positive increment halves once; far above, several times.
  struct Case {
    uint16_t value;
    float strategy;
    float weight;
    uint8_t exponent;
    uint16_t expected_value;
    uint8_t expected_exponent;
  };
  const Case cases[] = {
      {65535, 1.0f, 1.0f, 0, 32768, 1},      // 65536 -> 32768
      {65535, 1.0f, 65537.0f, 0, 32768, 2},  // 131072 -> 65536 -> 32768
      {100, 1.0f, 2.0f, 1, 101, 1},          // w' = 1
      {0, 1.0f, 1e12f, 0, 65535, 16},        // saturates at 2^32 - 1, then halves 16 times
      {7, 0.0f, 5.0f, 3, 7, 3},              // round(0 + 0.5) = 0
  };
  for (const Case& c : cases) {
    // The second hand starts at 0 with strategy 0 and adds nothing, so the first alone decides how
    // often the row is halved.
    std::vector<uint16_t> row = {c.value, 0};
    std::vector<float> s = {c.strategy, 0.0f};
    uint8_t e = c.exponent;
    Buffer buffer(s, 2);
    AccumulateShortRow(row.data(), buffer.buffer, e, 65535, c.weight);
    EXPECT_EQ(row[0], c.expected_value) << c.value << " w " << c.weight;
    EXPECT_EQ(e, c.expected_exponent) << c.value << " w " << c.weight;
  }
  // A buffer without data, or with count 0, changes nothing.
  std::vector<uint16_t> row = {5};
  uint8_t e = 2;
  // The count says one hand but there is no data, so the kernel must look at the data and not rely
  // on the count.
  eval::FloatBuffer empty;
  empty.count = 1;
  AccumulateShortRow(row.data(), empty, e, 65535, 1.0f);
  EXPECT_EQ(row[0], 5);
  EXPECT_EQ(e, 2);

  Rows rows(7);
  for (int32_t n : kCounts) {
    for (uint32_t limit : {65535u, 1000u}) {
      // The exclusive bound of limit + 1 keeps starting values within the limit, so a halving
      // comes from the increments and not from the input.
      std::vector<uint16_t> kernel_row = rows.Shorts(n, limit + 1), reference_row = kernel_row;
      std::vector<float> s = rows.Strategy(n);
      const float w = rows.Uniform() * 3000.0f;
      // An exponent of 2 divides the weight by 4, so increments stay below about 750. With a limit
      // of 1000, a start of 900 plus 700 gives 1600 and is halved once to 800.
      uint8_t e_kernel = 2, e_reference = 2;
      Buffer buffer(s, n);
      AccumulateShortRow(kernel_row.data(), buffer.buffer, e_kernel, limit, w);
      AccumulateShortReference(reference_row, s, n, e_reference, limit, w);
      ExpectCanaries(kernel_row, n);
      ASSERT_EQ(e_kernel, e_reference);
      ASSERT_TRUE(std::equal(reference_row.begin(), reference_row.begin() + n, kernel_row.begin())) << n;
    }
  }
}

TEST(StorageKernels, MaskedAccumulatorsSkipLocksAndClamp) {
  Rows rows(8);
  for (int32_t n : kCounts) {
    std::vector<uint16_t> shorts = rows.Shorts(n);
    std::vector<int32_t> ints(n + kSpare, 777);
    for (int32_t h = 0; h < n; ++h) ints[h] = static_cast<int32_t>(rows.Uniform() * (1 << 24));
    std::vector<float> s = rows.Strategy(n);
    const std::vector<uint8_t> mask = rows.Mask(n);
    // Weights up to 70000 let a single increment pass 65535, so the clamp of the short row is
    // reached.
    const float w = rows.Uniform() * 70000.0f;
    const std::vector<uint16_t> shorts_before = shorts;
    const std::vector<int32_t> ints_before = ints;
    Buffer buffer(s, n);
    AccumulateShortRowMasked(shorts.data(), buffer.buffer, mask.data(), w);
    AccumulateIntRow(ints.data(), buffer.buffer, mask.data(), w);
    ExpectCanaries(shorts, n);
    for (int k = 0; k < kSpare; ++k) ASSERT_EQ(ints[n + k], 777);
    for (int32_t h = 0; h < n; ++h) {
      if (mask[h]) {
        ASSERT_EQ(shorts[h], shorts_before[h]);
        ASSERT_EQ(ints[h], ints_before[h]);
        continue;
      }
      const float x16 = static_cast<float>(shorts_before[h]) + w * s[h] + 0.5f;
      // This accumulator has no exponent to raise: a sum past the range sticks at 65535 and the
      // other hands are unaffected.
      ASSERT_EQ(shorts[h], x16 >= 65535.0f ? 65535 : static_cast<uint16_t>(x16)) << n << " " << h;
      const float x32 = static_cast<float>(ints_before[h]) + w * s[h] + 0.5f;
      // The sum is at most about 2^24 + 70000, far inside 32 bits, so the reference cast cannot
      // overflow.
      ASSERT_EQ(ints[h], static_cast<int32_t>(x32));
      // Within one unit of the exact rounded sum.
      ASSERT_LE(std::fabs(ints[h] - (ints_before[h] + std::floor(static_cast<double>(w) * s[h] + 0.5))),
                std::max(1.0, ints_before[h] * 1.2e-7));
    }
  }
  // A weight of 0 or below, or a strategy without data, changes nothing.
  std::vector<uint16_t> row = {3};
  std::vector<int32_t> int_row = {3};
  std::vector<float> s = {1.0f};
  Buffer buffer(s, 1);
  // NaN belongs in this list because it compares false with everything: a kernel that asked
  // whether the weight is at or below 0 would let it through.
  for (float w : {0.0f, -1.0f, std::nanf("")}) {
    AccumulateShortRowMasked(row.data(), buffer.buffer, nullptr, w);
    AccumulateIntRow(int_row.data(), buffer.buffer, nullptr, w);
  }
  eval::FloatBuffer empty;
  empty.count = 1;
  AccumulateShortRowMasked(row.data(), empty, nullptr, 1.0f);
  AccumulateIntRow(int_row.data(), empty, nullptr, 1.0f);
  EXPECT_EQ(row[0], 3);
  EXPECT_EQ(int_row[0], 3);
}

}  // namespace
}  // namespace skarvel::storage
