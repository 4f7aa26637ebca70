// Per-hand kernels of the storages, on one board of n hands: regret matching,
// the float regret update, row conversion and strategy-sum accumulation.
// Every quotient is an exact single-precision division and every square root
// exact, so all vector widths give the same bits.
#pragma once

#include <cstdint>

#include "eval/float_buffer.h"

namespace skarvel::storage {

using eval::FloatBuffer;

inline constexpr float kFloatMin = 1.17549435e-38f;  // smallest normal float

// Float regret update of one action's row, for each unlocked hand h < n:
// R += sign(d) * |d|^0.75 with d = action_values[h] - node_values[h], then R = 0
// where R < FLT_MIN. A null value pointer stands for zeros, a null mask for no lock.
void UpdateRegretRow(float* regrets, const float* action_values, const float* node_values,
                     const uint8_t* mask, int32_t n);

// Regret matching over two or three float rows: o_a = r_a / S with S the rows'
// sum when S >= FLT_MIN, else defaults[a]. No clamp.
void RegretMatchFloat2(const float* r0, const float* r1, float* o0, float* o1, int32_t n,
                       const float* defaults);
void RegretMatchFloat3(const float* r0, const float* r1, const float* r2, float* o0, float* o1, float* o2,
                       int32_t n, const float* defaults);
// sums[h] += row[h].
void AddFloats(float* sums, const float* row, int32_t n);
// out[h] = min(row[h] / sums[h], 1) where sums[h] >= FLT_MIN, else default_value.
void NormalizeStrategyRow(float* out, const float* row, const float* sums, int32_t n, float default_value);
// The same into a buffer resized to n (not from the pool).
void NormalizeStrategy(FloatBuffer& out, const float* row, int32_t n, const float* sums, float default_value);

// Regret matching over unsigned 16-bit rows. Two rows: S = r0 + r1 as a float,
// o0 = r0 / S when S > 0 else defaults[0], and o1 = 1 - o0. Three and four rows:
// o_a = r_a / S with the integer sum S when S != 0, else defaults[a].
void RegretMatchShort2(const uint16_t* r0, const uint16_t* r1, float* o0, float* o1, int32_t n,
                       const float* defaults);
void RegretMatchShort3(const uint16_t* const rows[3], float* const out[3], int32_t n, const float* defaults);
void RegretMatchShort4(const uint16_t* const rows[4], float* const out[4], int32_t n, const float* defaults);

// Integer sum rows of any number of actions: add each row, then normalise each.
void AddShortRow(int32_t* sums, const uint16_t* row, int32_t n);
void NormalizeShortRow(const uint16_t* row, const int32_t* sums, float* out, int32_t n, float default_value);
// row << shift (shift 0..15) in place of row.
void AddShiftedShortRow(int32_t* sums, const uint16_t* row, int32_t shift, int32_t n);
void NormalizeShiftedShortRow(const uint16_t* row, int32_t shift, const int32_t* sums, float* out, int32_t n,
                              float default_value);
void AddIntRow(int32_t* sums, const int32_t* row, int32_t n);
void NormalizeIntRow(const int32_t* row, const int32_t* sums, float* out, int32_t n, float default_value);

void CopyFloats(float* destination, const float* source, int32_t n);
// row[h] = scale * source[h] truncated toward zero, clamped to 0..65535.
void StoreFloatsAsShort(uint16_t* row, const float* source, int32_t n, float scale);

// 16-bit sums with a binary exponent (true value row * 2^exponent): adds
// round(weight / 2^exponent * s[h]) to every hand h < s.count (locks are not
// skipped), then halves the row and raises the exponent while the largest value
// exceeds limit. The working values saturate at 2^32 - 1; stored values at 65535.
// Only the first s.count values are halved while the exponent covers the whole
// row: s.count must be the row's length.
void AccumulateShortRow(uint16_t* row, const FloatBuffer& s, uint8_t& exponent, uint32_t limit, float weight);
// Nothing when weight <= 0 or s holds no data; otherwise for each unlocked hand
// h < s.count: row[h] = row[h] + weight * s[h] + 0.5 (float sum, truncated),
// clamped to 0..65535 (16-bit) or 0..2^31 - 128 (32-bit).
void AccumulateShortRowMasked(uint16_t* row, const FloatBuffer& s, const uint8_t* mask, float weight);
void AccumulateIntRow(int32_t* row, const FloatBuffer& s, const uint8_t* mask, float weight);

}  // namespace skarvel::storage
