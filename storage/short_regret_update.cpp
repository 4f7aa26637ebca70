/*
 * Moves rows of 16-bit regrets by a companded step and then evens out runs of hands that share a
 * value. Each public update first checks the run list and the scale, so a refusal comes before any
 * store. It then works through the row eight hands at a time with AVX2 and finishes the remainder
 * with scalar code that mirrors the same operations in the same order. Step holds the constants of
 * one scale and StepLanes broadcasts them for the vector loop. Averaging comes last, because it
 * has to see values that have already moved.
 */
#include "storage/short_regret_update.h"

#include <immintrin.h>

#include <cmath>

namespace skarvel::storage {
namespace {

constexpr uint32_t kMaxValue = 65535;

// The companded step for one scale: c = s^0.75 as sqrt(s) * sqrt(sqrt(s)), t = 1/s.
struct Step {
  // For scale 16, c = 4 * 2 = 8 and t = 0.0625. A difference of 1 then grows to 8 units, and a
  // difference of exactly t to sqrt(0.0625) * 8 * sqrt(0.25) = 1 unit, so t marks where a move
  // first reaches a whole unit.
  explicit Step(float scale) : c(std::sqrt(scale) * std::sqrt(std::sqrt(scale))), t(1.0f / scale) {}
  float c;
  float t;
};

// NaN fails the first comparison and infinity the second. Zero is refused too, since 1/s would
// have no finite value.
bool ScaleUsable(float scale) { return scale > 0.0f && std::isfinite(scale); }

// g(x) for x > 0, saturated at the value range.
inline uint32_t Growth(float x, float c) {
  const float r = std::sqrt(x);
  const float g = (r * c) * std::sqrt(r);
  // Saturating before the conversion matters: casting a float beyond the uint32_t range is
  // undefined, and a large or infinite x would reach it.
  return g >= static_cast<float>(kMaxValue) ? kMaxValue : static_cast<uint32_t>(g);
}

// Scalar twin of StepLanes::Move. A NaN difference fails both comparisons and leaves the value as
// it was.
inline uint16_t Move(uint32_t value, float d, const Step& step) {
  if (d >= step.t) {
    // Both terms are at most 65535, so the 32-bit sum cannot wrap before it is clamped.
    const uint32_t raised = value + Growth(d, step.c);
    return static_cast<uint16_t>(raised > kMaxValue ? kMaxValue : raised);
  }
  if (d <= -step.t) {
    // Signed arithmetic lets the result go below zero and be caught: with scale 16, value 3 and d
    // = -1 give 3 - 8 = -5, stored as 0. Unsigned subtraction would wrap to a huge value.
    const int32_t lowered = static_cast<int32_t>(value) - static_cast<int32_t>(Growth(-d, step.c));
    return static_cast<uint16_t>(lowered < 0 ? 0 : lowered);
  }
  return static_cast<uint16_t>(value);
}

// The companded step on eight lanes of values (32-bit lanes), for the lanes selected by `active`.
// The square roots are taken only when some active lane moves.
struct StepLanes {
  explicit StepLanes(const Step& step)
      : c(_mm256_set1_ps(step.c)), t(_mm256_set1_ps(step.t)), neg_t(_mm256_set1_ps(-step.t)) {}

  // Computes the raised and the lowered result for all eight lanes and picks per lane with the two
  // masks. Lanes outside `active`, or with a difference between -t and t, are in neither mask and
  // keep their value.
  __m256i Move(__m256i values, __m256 d, __m256 active) const {
    const __m256 up = _mm256_and_ps(_mm256_cmp_ps(d, t, _CMP_GE_OQ), active);
    const __m256 down = _mm256_and_ps(_mm256_cmp_ps(d, neg_t, _CMP_LE_OQ), active);
    const __m256 moving = _mm256_or_ps(up, down);
    if (_mm256_testz_ps(moving, moving)) return values;
    // Clearing the sign bit gives |d|, so one growth serves both directions.
    const __m256 x = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d);
    const __m256 r = _mm256_sqrt_ps(x);
    // The cap has to come before the integer conversion, which yields a negative number for floats
    // that do not fit in int32.
    const __m256 g = _mm256_min_ps(_mm256_mul_ps(_mm256_mul_ps(r, c), _mm256_sqrt_ps(r)),
                                   _mm256_set1_ps(static_cast<float>(kMaxValue)));
    const __m256i steps = _mm256_cvttps_epi32(g);
    const __m256i raised = _mm256_min_epi32(_mm256_add_epi32(values, steps), _mm256_set1_epi32(kMaxValue));
    const __m256i lowered = _mm256_max_epi32(_mm256_sub_epi32(values, steps), _mm256_setzero_si256());
    values = _mm256_blendv_epi8(values, raised, _mm256_castps_si256(up));
    // With a positive t no lane can be in both masks, so the order of the two blends does not
    // matter.
    return _mm256_blendv_epi8(values, lowered, _mm256_castps_si256(down));
  }

  __m256 c, t, neg_t;
};

inline __m256i LoadU16Lanes(const uint16_t* p) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline void StoreU16Lanes(uint16_t* p, __m256i values) {
  // The pack works within each 128-bit half, which leaves the eight results in quadwords 0 and 2.
  // The permute brings those two together in the low half. Values within 0..65535 pass the
  // unsigned saturation unchanged.
  const __m256i packed = _mm256_packus_epi32(values, values);
  const __m128i both = _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), both);
}

// Lanes whose lock byte is 0, as an all-ones float mask per lane.
inline __m256 UnlockedLanes(const uint8_t* mask) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask));
  const __m128i unlocked = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
  // Sign extension turns the byte 0xFF into 32 set bits; zero extension would leave the lane's
  // sign bit clear, and the mask would no longer select the lane.
  return _mm256_castsi256_ps(_mm256_cvtepi8_epi32(unlocked));
}

// Relies on the caller having checked RunsFit, since positions are not bounded here. Hands after
// the last run are left alone. For a run 5, 8, 100 whose third hand is locked, the mean is 13 / 2
// = 6 and the run becomes 6, 6, 100.
void AverageRunsUnchecked(uint16_t* row, RunLengths runs, const uint8_t* lock_mask) {
  int32_t position = 0;
  for (const int16_t length : runs) {
    if (length > 1) {
      // A run has at most 32767 hands of at most 65535 each, which sums to less than 2^31.
      uint32_t sum = 0;
      int32_t count = 0;
      for (int32_t k = position; k < position + length; ++k) {
        if (lock_mask && lock_mask[k]) continue;
        sum += row[k];
        ++count;
      }
      // A run whose hands are all locked has nothing to average, and dividing by its count would
      // be a division by zero.
      if (count > 0) {
        const uint16_t mean = static_cast<uint16_t>(sum / static_cast<uint32_t>(count));
        for (int32_t k = position; k < position + length; ++k)
          if (!lock_mask || !lock_mask[k]) row[k] = mean;
      }
    }
    position += length;
  }
}

}  // namespace

// The 64-bit total cannot overflow on long lists. An empty list totals 0 and fits any n that is
// not negative, so a negative n is always refused.
bool RunsFit(RunLengths runs, int32_t n) {
  int64_t total = 0;
  for (const int16_t length : runs) {
    if (length < 0) return false;
    total += length;
  }
  return total <= n;
}

bool AverageEqualStrengthRuns(uint16_t* row, int32_t n, RunLengths runs, const uint8_t* lock_mask) {
  if (!RunsFit(runs, n)) return false;
  AverageRunsUnchecked(row, runs, lock_mask);
  return true;
}

bool UpdateU16RegretsMasked(uint16_t* row, const float* node_values, const float* action_values, int32_t n,
                            RunLengths runs, const uint8_t* lock_mask, float scale) {
  // Must stay ahead of the loops: once a block is stored, returning false would no longer mean an
  // unchanged row.
  if (!RunsFit(runs, n) || !ScaleUsable(scale)) return false;
  const Step step(scale);
  const StepLanes lanes(step);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 action = action_values ? _mm256_loadu_ps(action_values + k) : _mm256_setzero_ps();
    const __m256 node = node_values ? _mm256_loadu_ps(node_values + k) : _mm256_setzero_ps();
    const __m256 d = _mm256_sub_ps(action, node);
    const __m256 active = lock_mask ? UnlockedLanes(lock_mask + k) : all;
    // All eight lanes are written back, locked ones with the value just loaded.
    StoreU16Lanes(row + k, lanes.Move(LoadU16Lanes(row + k), d, active));
  }
  for (; k < n; ++k) {
    if (lock_mask && lock_mask[k]) continue;
    const float action = action_values ? action_values[k] : 0.0f;
    const float node = node_values ? node_values[k] : 0.0f;
    row[k] = Move(row[k], action - node, step);
  }
  // Runs may straddle the eight-hand blocks and the tail, so averaging waits until every hand has
  // moved.
  AverageRunsUnchecked(row, runs, lock_mask);
  return true;
}

// Needs data for both actions and two default entries that sum to 1, because the default
// differences below are derived from that.
bool FusedRegretUpdate2(uint16_t* const rows[2], float* node_values, const float* const action_values[2],
                        int32_t n, RunLengths runs, const float* default_strategy, float scale) {
  if (!RunsFit(runs, n) || !ScaleUsable(scale)) return false;
  const Step step(scale);
  const StepLanes lanes(step);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  const __m256 default0 = _mm256_set1_ps(default_strategy[0]);
  const __m256 default1 = _mm256_set1_ps(default_strategy[1]);
  const float* x0 = action_values[0];
  const float* x1 = action_values[1];
  // Local copies: the vector stores below may alias anything, the caller's arrays included.
  uint16_t* const row0 = rows[0];
  uint16_t* const row1 = rows[1];
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i r0 = LoadU16Lanes(row0 + k), r1 = LoadU16Lanes(row1 + k);
    const __m256i sum = _mm256_add_epi32(r0, r1);
    const __m256 has_regret = _mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, _mm256_setzero_si256()));
    const __m256 a0 = _mm256_loadu_ps(x0 + k), a1 = _mm256_loadu_ps(x1 + k);
    // Hands with regrets: V = (R0 x0 + R1 x1) / S, d = x - V.
    const __m256 weighted = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(r0), a0),
                                          _mm256_mul_ps(_mm256_cvtepi32_ps(r1), a1));
    // Lanes with a zero sum divide 0 by 0 here; the NaN is dropped by the blends on has_regret.
    const __m256 v_regret = _mm256_div_ps(weighted, _mm256_cvtepi32_ps(sum));
    // Hands without: the default strategy, d0 = s1 (x0 - x1), d1 = s0 (x1 - x0).
    const __m256 v_default = _mm256_add_ps(_mm256_mul_ps(default0, a0), _mm256_mul_ps(default1, a1));
    const __m256 v = _mm256_blendv_ps(v_default, v_regret, has_regret);
    // With s0 + s1 = 1, x0 - (s0 x0 + s1 x1) reduces to s1 (x0 - x1). For defaults 0.25 and 0.75
    // and values 4 and 0, V is 1, d0 = 0.75 * 4 = 3 and d1 = 0.25 * -4 = -1.
    const __m256 d0 = _mm256_blendv_ps(_mm256_mul_ps(default1, _mm256_sub_ps(a0, a1)), _mm256_sub_ps(a0, v),
                                       has_regret);
    const __m256 d1 = _mm256_blendv_ps(_mm256_mul_ps(default0, _mm256_sub_ps(a1, a0)), _mm256_sub_ps(a1, v),
                                       has_regret);
    _mm256_storeu_ps(node_values + k, v);
    StoreU16Lanes(row0 + k, lanes.Move(r0, d0, all));
    StoreU16Lanes(row1 + k, lanes.Move(r1, d1, all));
  }
  const float s0 = default_strategy[0], s1 = default_strategy[1];
  for (; k < n; ++k) {
    const uint32_t r0 = rows[0][k], r1 = rows[1][k];
    const uint32_t sum = r0 + r1;
    const float a0 = x0[k], a1 = x1[k];
    float v, d0, d1;
    if (sum > 0) {
      // Regrets 3 and 1 with values 4 and 0 give V = 12 / 4 = 3, so d0 = 1 and d1 = -3.
      v = (static_cast<float>(r0) * a0 + static_cast<float>(r1) * a1) / static_cast<float>(sum);
      d0 = a0 - v;
      d1 = a1 - v;
    } else {
      v = s0 * a0 + s1 * a1;
      d0 = s1 * (a0 - a1);
      d1 = s0 * (a1 - a0);
    }
    node_values[k] = v;
    rows[0][k] = Move(r0, d0, step);
    rows[1][k] = Move(r1, d1, step);
  }
  for (int a = 0; a < 2; ++a) AverageRunsUnchecked(rows[a], runs, nullptr);
  return true;
}

// Same scheme as FusedRegretUpdate2, except that the difference is x - V for hands with and
// without regrets alike, so only V needs a blend.
bool FusedRegretUpdate3(uint16_t* const rows[3], float* node_values, const float* const action_values[3],
                        int32_t n, RunLengths runs, const float* default_strategy, float scale) {
  if (!RunsFit(runs, n) || !ScaleUsable(scale)) return false;
  const Step step(scale);
  const StepLanes lanes(step);
  const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  const __m256 defaults[3] = {_mm256_set1_ps(default_strategy[0]), _mm256_set1_ps(default_strategy[1]),
                              _mm256_set1_ps(default_strategy[2])};
  // Local copies: the vector stores below may alias anything, the caller's arrays included.
  uint16_t* const row_at[3] = {rows[0], rows[1], rows[2]};
  const float* const values_at[3] = {action_values[0], action_values[1], action_values[2]};
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i r[3];
    __m256 x[3];
    for (int a = 0; a < 3; ++a) {
      r[a] = LoadU16Lanes(row_at[a] + k);
      x[a] = _mm256_loadu_ps(values_at[a] + k);
    }
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(r[0], r[1]), r[2]);
    const __m256 has_regret = _mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, _mm256_setzero_si256()));
    __m256 weighted = _mm256_mul_ps(_mm256_cvtepi32_ps(r[0]), x[0]);
    __m256 v_default = _mm256_mul_ps(defaults[0], x[0]);
    for (int a = 1; a < 3; ++a) {
      weighted = _mm256_add_ps(weighted, _mm256_mul_ps(_mm256_cvtepi32_ps(r[a]), x[a]));
      v_default = _mm256_add_ps(v_default, _mm256_mul_ps(defaults[a], x[a]));
    }
    const __m256 v = _mm256_blendv_ps(v_default, _mm256_div_ps(weighted, _mm256_cvtepi32_ps(sum)), has_regret);
    _mm256_storeu_ps(node_values + k, v);
    // The regrets in r were loaded before any row of this block is stored, so each action moves
    // from the values that V was computed with.
    for (int a = 0; a < 3; ++a) StoreU16Lanes(row_at[a] + k, lanes.Move(r[a], _mm256_sub_ps(x[a], v), all));
  }
  for (; k < n; ++k) {
    uint32_t r[3];
    float x[3];
    for (int a = 0; a < 3; ++a) {
      r[a] = rows[a][k];
      x[a] = action_values[a][k];
    }
    const uint32_t sum = r[0] + r[1] + r[2];
    float v;
    if (sum > 0) {
      // The grouping of the additions follows the vector loop; float addition is not associative,
      // so regrouping could change the rounding of tail hands.
      v = ((static_cast<float>(r[0]) * x[0] + static_cast<float>(r[1]) * x[1]) + static_cast<float>(r[2]) * x[2]) /
          static_cast<float>(sum);
    } else {
      v = (default_strategy[0] * x[0] + default_strategy[1] * x[1]) + default_strategy[2] * x[2];
    }
    node_values[k] = v;
    for (int a = 0; a < 3; ++a) rows[a][k] = Move(r[a], x[a] - v, step);
  }
  for (int a = 0; a < 3; ++a) AverageRunsUnchecked(rows[a], runs, nullptr);
  return true;
}

}  // namespace skarvel::storage
