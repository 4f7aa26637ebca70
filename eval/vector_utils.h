// Small per-hand vector routines shared by the storages, the solver and its queries:
// the strategy-sum accumulation, conversion between a board's hand list and the 1326
// combinations, and the 24-bit packed value format of the adaptive river storage.
#pragma once

#include <cstdint>

#include "eval/float_buffer.h"

namespace skarvel::eval {

inline constexpr int kComboCount = 1326;

// dst[i] += x * src[i] for every i below src's count whose lock byte is 0 (every i
// when lock_bytes is null); nothing when src has no data. Multiply then add, never
// fused, so both programs give the same bits.
void AddScaledUnmasked(float* dst, const FloatBuffer* src, const std::uint8_t* lock_bytes, float x);

// out[c] = hand_values[map[c]] for each combination c in the hand list (map[c] >= 0);
// 0 for the others, or NaN when bit 0 of flags is set. A buffer without data reads
// as zeros, and so does a map entry past its count.
inline constexpr int kZeroOutsideHandList = 0;
inline constexpr int kNaNOutsideHandList = 1;
void ExpandToAllCombos(float* out, const FloatBuffer* hand_values, const std::int16_t* map, int flags);

// out[map[c]] = in[c] rounded to float for each combination c in the hand list; no
// other entry is written. An output without data gets zero-filled storage of its
// count first; map entries past its count are skipped.
void CompactFromAllCombos(FloatBuffer* out, const double* in, const std::int16_t* map);

// The 24-bit packed format: value i in bytes 3i..3i+2, least significant first. These
// touch exactly the 3n bytes of n values; n <= 0 does nothing.
void UnpackU24(std::uint32_t* out, const std::uint8_t* packed, int n);
// Values above 2^24 - 1 are stored as 2^24 - 1 (saturated, never wrapped).
void PackU24(std::uint8_t* packed, const std::uint32_t* in, int n);
void WidenU16ToU24(std::uint8_t* packed, const std::uint16_t* in, int n);

}  // namespace skarvel::eval
