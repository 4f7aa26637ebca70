/*
 * Does the storages' arithmetic on rows of one value per hand, a native vector at a time.
 * ForBlocks cuts each row into blocks of P hands plus a partial rest, and the load and store
 * helpers take that count, so rows need no padding. Strategies come from dividing each action's
 * row by the sum over the actions: the matching kernels do both at once, while the Add functions
 * build up a sum row that the Normalize functions then divide by. Both steps must use the same
 * element type and shift. The Accumulate functions round by adding one half before truncating.
 */
#include "storage/storage_kernels.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "eval/simd/lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::storage {
namespace {

namespace simd = eval::simd;

// Hands per block: one native vector of floats.
constexpr int P = SKARVEL_AVX512 ? 16 : 8;
using V = simd::Vec<P>;
using I32 = simd::VecTraits<P>::bits;
// All three have P lanes whatever the element width, because __builtin_convertvector maps lane to
// lane and needs equal lane counts.
typedef uint32_t U32 __attribute__((vector_size(P * sizeof(uint32_t))));
typedef uint16_t U16 __attribute__((vector_size(P * sizeof(uint16_t))));
typedef uint8_t U8 __attribute__((vector_size(P)));

SKARVEL_SIMD_INLINE V Sqrt(const V& v) {
#if defined(__AVX512F__)
  return (V)_mm512_maskz_sqrt_ps(0xFFFF, (__m512)v);  // the unmasked form warns in GCC 12
#else
  return (V)_mm256_sqrt_ps((__m256)v);
#endif
}

// A block of `count` hands (1..P) starting at h; lanes past count read as zero
// and are never stored.
SKARVEL_SIMD_INLINE V LoadFloats(const float* p, int count) {
  return count == P ? simd::LoadU<P>(p) : simd::LoadPartial<P>(p, count);
}
SKARVEL_SIMD_INLINE void StoreFloats(float* p, const V& v, int count) {
  if (count == P)
    simd::StoreU<P>(p, v);
  else
    simd::StorePartial<P>(p, v, count);
}
template <class T, class Vector>
SKARVEL_SIMD_INLINE Vector LoadInts(const T* p, int count) {
  Vector v{};
  std::memcpy(&v, p, sizeof(T) * count);
  return v;
}
template <class T, class Vector>
SKARVEL_SIMD_INLINE void StoreInts(T* p, const Vector& v, int count) {
  std::memcpy(p, &v, sizeof(T) * count);
}
SKARVEL_SIMD_INLINE I32 LoadShorts(const uint16_t* p, int count) {
  // U16 is unsigned, so the widening zero-extends: 65535 stays 65535 and does not become -1.
  return __builtin_convertvector((LoadInts<uint16_t, U16>(p, count)), I32);
}
SKARVEL_SIMD_INLINE V ToFloat(const I32& v) { return __builtin_convertvector(v, V); }

// Lanes of locked hands (mask byte non-zero): all ones. No mask: none.
SKARVEL_SIMD_INLINE I32 LockedLanes(const uint8_t* mask, int count) {
  if (!mask) return I32{};
  // The bytes are widened before the comparison so that the result has 32-bit lanes, as a Select
  // condition needs.
  return __builtin_convertvector((LoadInts<uint8_t, U8>(mask, count)), I32) != 0;
}

// Whether any of the count mask bytes is set, tested a word at a time.
SKARVEL_SIMD_INLINE bool AnyLocked(const uint8_t* mask, int count) {
  if (!mask) return false;
  if (count == P) {
    uint64_t words[P / 8];
    std::memcpy(words, mask, P);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any != 0;
  }
  for (int k = 0; k < count; ++k) {
    if (mask[k]) return true;
  }
  return false;
}

// Both inputs are computed for every lane beforehand, so callers may divide by a zero sum and drop
// that lane here.
SKARVEL_SIMD_INLINE V Select(const I32& condition, const V& if_true, const V& if_false) {
  return condition ? if_true : if_false;
}

// Calls block(h, count) over [0, n) in blocks of P hands and a final partial block.
template <class Block>
SKARVEL_SIMD_INLINE void ForBlocks(int32_t n, Block&& block) {
  // With P = 8 and n = 19 the calls are (0, 8), (8, 8) and (16, 3); n = 0 makes none.
  int32_t h = 0;
  for (; h + P <= n; h += P) block(h, P);
  if (h < n) block(h, n - h);
}

template <bool kHasActionValues, bool kHasNodeValues>
void UpdateRegretRowImpl(float* regrets, const float* action_values, const float* node_values,
                         const uint8_t* mask, int32_t n) {
  const V min_normal = simd::Splat<P>(kFloatMin);
  ForBlocks(n, [&](int32_t h, int count) {
    V d = simd::Zero<P>();
    if constexpr (kHasActionValues) d = LoadFloats(action_values + h, count);
    if constexpr (kHasNodeValues) d = d - LoadFloats(node_values + h, count);
    const V root = Sqrt(simd::Abs<P>(d));
    // For d = 16 the root is 4 and the step 4 * 2 = 8; d = -16 lowers the regret by 8.
    const V step = root * Sqrt(root);  // |d|^0.75
    const V old = LoadFloats(regrets + h, count);
    V updated = old + Select(d < simd::Zero<P>(), -step, step);
    // A regret of 5 lowered by 8 gives -3 and is stored as 0. Subnormal values and NaN fail the
    // comparison too, so they also become 0.
    updated = Select(updated >= min_normal, updated, simd::Zero<P>());
    // A null mask must stay null here, since AnyLocked tests the pointer; LockedLanes then runs
    // only with a real mask. Locked hands get their old bits back.
    if (AnyLocked(mask + (mask ? h : 0), count)) updated = Select(LockedLanes(mask + h, count), old, updated);
    StoreFloats(regrets + h, updated, count);
  });
}

}  // namespace

// With both pointers null d is 0, and a row changes only where values below kFloatMin are cleared.
void UpdateRegretRow(float* regrets, const float* action_values, const float* node_values, const uint8_t* mask,
                     int32_t n) {
  if (action_values && node_values)
    UpdateRegretRowImpl<true, true>(regrets, action_values, node_values, mask, n);
  else if (action_values)
    UpdateRegretRowImpl<true, false>(regrets, action_values, node_values, mask, n);
  else if (node_values)
    UpdateRegretRowImpl<false, true>(regrets, action_values, node_values, mask, n);
  else
    UpdateRegretRowImpl<false, false>(regrets, action_values, node_values, mask, n);
}

void RegretMatchFloat2(const float* r0, const float* r1, float* o0, float* o1, int32_t n, const float* defaults) {
  const V min_normal = simd::Splat<P>(kFloatMin);
  const V d0 = simd::Splat<P>(defaults[0]), d1 = simd::Splat<P>(defaults[1]);
  ForBlocks(n, [&](int32_t h, int count) {
    const V a = LoadFloats(r0 + h, count), b = LoadFloats(r1 + h, count);
    const V sum = a + b;
    const I32 has_strategy = sum >= min_normal;
    StoreFloats(o0 + h, Select(has_strategy, a / sum, d0), count);
    StoreFloats(o1 + h, Select(has_strategy, b / sum, d1), count);
  });
}

void RegretMatchFloat3(const float* r0, const float* r1, const float* r2, float* o0, float* o1, float* o2,
                       int32_t n, const float* defaults) {
  const V min_normal = simd::Splat<P>(kFloatMin);
  const V d0 = simd::Splat<P>(defaults[0]), d1 = simd::Splat<P>(defaults[1]), d2 = simd::Splat<P>(defaults[2]);
  ForBlocks(n, [&](int32_t h, int count) {
    const V a = LoadFloats(r0 + h, count), b = LoadFloats(r1 + h, count), c = LoadFloats(r2 + h, count);
    // Adding left to right matches copying the first row and adding the others with AddFloats, so
    // both ways round the sum alike.
    const V sum = a + b + c;
    const I32 has_strategy = sum >= min_normal;
    StoreFloats(o0 + h, Select(has_strategy, a / sum, d0), count);
    StoreFloats(o1 + h, Select(has_strategy, b / sum, d1), count);
    StoreFloats(o2 + h, Select(has_strategy, c / sum, d2), count);
  });
}

void AddFloats(float* sums, const float* row, int32_t n) {
  ForBlocks(n, [&](int32_t h, int count) {
    StoreFloats(sums + h, LoadFloats(sums + h, count) + LoadFloats(row + h, count), count);
  });
}

void NormalizeStrategyRow(float* out, const float* row, const float* sums, int32_t n, float default_value) {
  const V min_normal = simd::Splat<P>(kFloatMin);
  const V one = simd::Splat<P>(1.0f), fallback = simd::Splat<P>(default_value);
  ForBlocks(n, [&](int32_t h, int count) {
    const V sum = LoadFloats(sums + h, count);
    const V quotient = LoadFloats(row + h, count) / sum;
    // A row value above its sum is cut to 1, as with 3 over 2. Only the upper side is clamped: a
    // negative quotient passes through.
    const V clamped = Select(quotient > one, one, quotient);
    StoreFloats(out + h, Select(sum >= min_normal, clamped, fallback), count);
  });
}

void NormalizeStrategy(FloatBuffer& out, const float* row, int32_t n, const float* sums, float default_value) {
  out.Resize(n, false);
  NormalizeStrategyRow(out.data, row, sums, n, default_value);
}

void RegretMatchShort2(const uint16_t* r0, const uint16_t* r1, float* o0, float* o1, int32_t n,
                       const float* defaults) {
  const V one = simd::Splat<P>(1.0f), d0 = simd::Splat<P>(defaults[0]);
  ForBlocks(n, [&](int32_t h, int count) {
    const V a = ToFloat(LoadShorts(r0 + h, count));
    const V sum = a + ToFloat(LoadShorts(r1 + h, count));
    const V first = Select(sum > simd::Zero<P>(), a / sum, d0);
    StoreFloats(o0 + h, first, count);
    // The complement saves a division. Without a strategy it yields 1 - defaults[0]; defaults[1]
    // is never read, so the result matches it only if the two add up to 1.
    StoreFloats(o1 + h, one - first, count);
  });
}

namespace {

template <int kRows>
void RegretMatchShortRows(const uint16_t* const rows[kRows], float* const out[kRows], int32_t n,
                          const float* defaults) {
  ForBlocks(n, [&](int32_t h, int count) {
    I32 values[kRows];
    // Four rows sum to at most 262140, so neither the integer sum nor its float conversion loses
    // anything.
    I32 sum{};
    for (int a = 0; a < kRows; ++a) {
      values[a] = LoadShorts(rows[a] + h, count);
      sum += values[a];
    }
    const I32 has_strategy = sum != 0;
    const V sum_float = ToFloat(sum);
    for (int a = 0; a < kRows; ++a)
      StoreFloats(out[a] + h, Select(has_strategy, ToFloat(values[a]) / sum_float, simd::Splat<P>(defaults[a])),
                  count);
  });
}

void NormalizeIntValues(const I32& value, const I32& sum, float* out, const V& fallback, int count) {
  StoreFloats(out, Select(sum > 0, ToFloat(value) / ToFloat(sum), fallback), count);
}

}  // namespace

void RegretMatchShort3(const uint16_t* const rows[3], float* const out[3], int32_t n, const float* defaults) {
  RegretMatchShortRows<3>(rows, out, n, defaults);
}

void RegretMatchShort4(const uint16_t* const rows[4], float* const out[4], int32_t n, const float* defaults) {
  RegretMatchShortRows<4>(rows, out, n, defaults);
}

void AddShortRow(int32_t* sums, const uint16_t* row, int32_t n) {
  AddShiftedShortRow(sums, row, 0, n);
}

void NormalizeShortRow(const uint16_t* row, const int32_t* sums, float* out, int32_t n, float default_value) {
  NormalizeShiftedShortRow(row, 0, sums, out, n, default_value);
}

void AddShiftedShortRow(int32_t* sums, const uint16_t* row, int32_t shift, int32_t n) {
  ForBlocks(n, [&](int32_t h, int count) {
    // The total over all actions must fit in an int32: 65535 << 15 is 2147450880, which leaves
    // room for just 32767 more.
    const I32 sum = LoadInts<int32_t, I32>(sums + h, count) + (LoadShorts(row + h, count) << shift);
    StoreInts(sums + h, sum, count);
  });
}

void NormalizeShiftedShortRow(const uint16_t* row, int32_t shift, const int32_t* sums, float* out, int32_t n,
                              float default_value) {
  const V fallback = simd::Splat<P>(default_value);
  ForBlocks(n, [&](int32_t h, int count) {
    // The shift must be the one the row was added with. A row value 3 with shift 2 counts as 12,
    // which over a sum of 16 gives 0.75.
    NormalizeIntValues(LoadShorts(row + h, count) << shift, LoadInts<int32_t, I32>(sums + h, count), out + h,
                       fallback, count);
  });
}

void AddIntRow(int32_t* sums, const int32_t* row, int32_t n) {
  ForBlocks(n, [&](int32_t h, int count) {
    StoreInts(sums + h, LoadInts<int32_t, I32>(sums + h, count) + LoadInts<int32_t, I32>(row + h, count), count);
  });
}

void NormalizeIntRow(const int32_t* row, const int32_t* sums, float* out, int32_t n, float default_value) {
  const V fallback = simd::Splat<P>(default_value);
  ForBlocks(n, [&](int32_t h, int count) {
    NormalizeIntValues(LoadInts<int32_t, I32>(row + h, count), LoadInts<int32_t, I32>(sums + h, count), out + h,
                       fallback, count);
  });
}

void CopyFloats(float* destination, const float* source, int32_t n) {
  // A negative n would turn into a huge size, so it copies nothing. memmove lets the two ranges
  // overlap.
  if (n > 0) std::memmove(destination, source, sizeof(float) * n);
}

namespace {

// Truncation toward zero of x clamped to [low, high] (NaN gives low); low and
// high are exact integers inside the int32 range.
SKARVEL_SIMD_INLINE I32 ClampTruncate(V x, float low, float high) {
  const V lo = simd::Splat<P>(low), hi = simd::Splat<P>(high);
  // NaN fails this first comparison and becomes low, so the conversion never sees it. 2147483520
  // is the largest float below 2^31 and hence the highest usable bound.
  x = Select(x > lo, x, lo);
  x = Select(x < hi, x, hi);
  return __builtin_convertvector(x, I32);
}

// The conversion keeps the low 16 bits, so values must be clamped to 0..65535 beforehand.
SKARVEL_SIMD_INLINE U16 ToShorts(const I32& v) { return __builtin_convertvector(v, U16); }

// Truncation toward zero of x as an unsigned 32-bit value, saturated at 0 and
// at 2^32 - 1 (NaN gives 0).
SKARVEL_SIMD_INLINE U32 SaturatingToUnsigned(V x) {
  constexpr float kTwo31 = 2147483648.0f, kTwo32 = 4294967296.0f;
  x = Select(x > simd::Zero<P>(), x, simd::Zero<P>());
  const I32 high = x >= simd::Splat<P>(kTwo31);
  // The signed conversion reaches only below 2^31, so larger values are converted less 2^31 and
  // get the top bit back: 3000000000 becomes 852516352, and the OR restores it.
  const V reduced = Select(high, x - simd::Splat<P>(kTwo31), x);
  U32 value = (U32)ClampTruncate(reduced, 0.0f, 2147483520.0f);
  value = high ? (value | 0x80000000u) : value;
  // Without this case 2^32 and above would stop at 4294967168, where the clamp of the reduced
  // value ends.
  return (x >= simd::Splat<P>(kTwo32)) ? U32{} + 0xFFFFFFFFu : value;
}

// Row plus the rounded weighted strategy, saturated at 2^32 - 1.
SKARVEL_SIMD_INLINE U32 ShortRowSum(const uint16_t* row, const float* s, const V& weight, int count) {
  const U32 base = (U32)LoadShorts(row, count);
  const U32 increment = SaturatingToUnsigned(weight * LoadFloats(s, count) + simd::Splat<P>(0.5f));
  const U32 sum = base + increment;
  // Unsigned addition wraps, and a wrapped sum is smaller than base: 10 + 0xFFFFFFFF gives 9,
  // which becomes the maximum.
  return sum < base ? U32{} + 0xFFFFFFFFu : sum;
}

}  // namespace

void StoreFloatsAsShort(uint16_t* row, const float* source, int32_t n, float scale) {
  const V factor = simd::Splat<P>(scale);
  ForBlocks(n, [&](int32_t h, int count) {
    StoreInts(row + h, ToShorts(ClampTruncate(factor * LoadFloats(source + h, count), 0.0f, 65535.0f)), count);
  });
}

void AccumulateShortRow(uint16_t* row, const FloatBuffer& s, uint8_t& exponent, uint32_t limit, float weight) {
  if (!s.data || s.count <= 0) return;
  // The weight is brought to the row's current unit: with exponent 3, a weight of 40 becomes 5.
  const V scaled_weight = simd::Splat<P>(static_cast<float>(weight / std::ldexp(1.0, exponent)));
  // Pass 1: the largest working value decides how often the row is halved;
  // pass 2 recomputes the values and stores them shifted by that count.
  U32 largest{};
  ForBlocks(s.count, [&](int32_t h, int count) {
    const U32 sum = ShortRowSum(row + h, s.data + h, scaled_weight, count);
    largest = sum > largest ? sum : largest;
  });
  uint32_t maximum = 0;
  // Lanes past the last hand hold 0 (0.5 truncated) and cannot raise the maximum.
  for (int k = 0; k < P; ++k) maximum = largest[k] > maximum ? largest[k] : maximum;
  int shift = 0;
  // A maximum of 200000 with limit 65535 goes to 100000 and 50000, so shift is 2 and an exponent
  // of 3 becomes 5.
  while (maximum > limit) {
    maximum >>= 1;
    ++shift;
  }
  ForBlocks(s.count, [&](int32_t h, int count) {
    U32 value = ShortRowSum(row + h, s.data + h, scaled_weight, count) >> shift;
    // Shifted values are at most limit, so this cut acts only when limit is above 65535; without
    // it the narrowing would drop high bits.
    value = value > 65535u ? U32{} + 65535u : value;
    StoreInts(row + h, __builtin_convertvector(value, U16), count);
  });
  exponent = static_cast<uint8_t>(exponent + shift > 255 ? 255 : exponent + shift);
}

void AccumulateShortRowMasked(uint16_t* row, const FloatBuffer& s, const uint8_t* mask, float weight) {
  // Written as a negation so that a NaN weight returns too.
  if (!(weight > 0) || !s.data) return;
  const V w = simd::Splat<P>(weight), half = simd::Splat<P>(0.5f);
  ForBlocks(s.count, [&](int32_t h, int count) {
    const I32 old = LoadShorts(row + h, count);
    I32 updated = ClampTruncate(ToFloat(old) + w * LoadFloats(s.data + h, count) + half, 0.0f, 65535.0f);
    if (AnyLocked(mask + (mask ? h : 0), count)) updated = LockedLanes(mask + h, count) ? old : updated;
    StoreInts(row + h, ToShorts(updated), count);
  });
}

void AccumulateIntRow(int32_t* row, const FloatBuffer& s, const uint8_t* mask, float weight) {
  if (!(weight > 0) || !s.data) return;
  const V w = simd::Splat<P>(weight), half = simd::Splat<P>(0.5f);
  ForBlocks(s.count, [&](int32_t h, int count) {
    const I32 old = LoadInts<int32_t, I32>(row + h, count);
    I32 updated = ClampTruncate(ToFloat(old) + w * LoadFloats(s.data + h, count) + half, -2147483648.0f,
                                2147483520.0f);
    // Locked hands take back the integer as read, not one that went through float, so sums above
    // 2^24 keep their exact value.
    if (AnyLocked(mask + (mask ? h : 0), count)) updated = LockedLanes(mask + h, count) ? old : updated;
    StoreInts(row + h, updated, count);
  });
}

}  // namespace skarvel::storage

#pragma GCC diagnostic pop
