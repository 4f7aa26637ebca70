/*
 * Loops over per-hand arrays, with a vectorised path for the scaled add. The combination routines
 * walk all 1326 map entries, so the map and the full-size array must have that many, while the
 * hand-side buffer is bounded by its own count. The 24-bit routines work byte by byte, which keeps
 * the layout independent of the machine's byte order.
 */
#include "eval/vector_utils.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "eval/simd/lanes.h"

namespace skarvel::eval {

void AddScaledUnmasked(float* dst, const FloatBuffer* src, const std::uint8_t* lock_bytes, float x) {
  if (src == nullptr || src->data == nullptr || src->count <= 0) return;
  constexpr int P = 8;
  using V = simd::Vec<P>;
  using Bits = simd::VecTraits<P>::bits;
  const int n = src->count;
  const float* s = src->data;
  const V scale = simd::Splat<P>(x);
  int i = 0;
  if (lock_bytes == nullptr) {
    for (; i + P <= n; i += P) simd::StoreU<P>(dst + i, simd::LoadU<P>(dst + i) + scale * simd::LoadU<P>(s + i));
    for (; i < n; ++i) dst[i] += x * s[i];
    return;
  }
  for (; i + P <= n; i += P) {
    Bits locked;
    for (int k = 0; k < P; ++k) locked[k] = lock_bytes[i + k];
    const V old = simd::LoadU<P>(dst + i);
    const V added = old + scale * simd::LoadU<P>(s + i);
    // A locked lane is still stored, but with its old value.
    simd::StoreU<P>(dst + i, locked == 0 ? added : old);
  }
  // With 19 values, two blocks of 8 cover 0 to 15 and this tail does 16 to 18.
  for (; i < n; ++i)
    if (lock_bytes[i] == 0) dst[i] += x * s[i];
}

void ExpandToAllCombos(float* out, const FloatBuffer* hand_values, const std::int16_t* map, int flags) {
  const float absent = (flags & 1) ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
  const bool has_data = hand_values != nullptr && hand_values->data != nullptr;
  const int count = hand_values != nullptr ? hand_values->count : 0;
  for (int c = 0; c < kComboCount; ++c) {
    const int h = map[c];
    if (h < 0)
      out[c] = absent;
    else
      out[c] = has_data && h < count ? hand_values->data[h] : 0.0f;
  }
}

void CompactFromAllCombos(FloatBuffer* out, const double* in, const std::int16_t* map) {
  out->EnsureAllocated(true);
  for (int c = 0; c < kComboCount; ++c) {
    const int h = map[c];
    // If two combinations map to one hand, the later one wins.
    if (h >= 0 && h < out->count) out->data[h] = static_cast<float>(in[c]);
  }
}

void UnpackU24(std::uint32_t* out, const std::uint8_t* packed, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = std::uint32_t(packed[3 * i]) | std::uint32_t(packed[3 * i + 1]) << 8 |
             std::uint32_t(packed[3 * i + 2]) << 16;
}

void PackU24(std::uint8_t* packed, const std::uint32_t* in, int n) {
  constexpr std::uint32_t kMax = (1u << 24) - 1;
  for (int i = 0; i < n; ++i) {
    // Clamped first because the byte casts drop higher bits: 2^24 would otherwise be stored as 0.
    const std::uint32_t v = in[i] < kMax ? in[i] : kMax;
    packed[3 * i] = std::uint8_t(v);
    packed[3 * i + 1] = std::uint8_t(v >> 8);
    packed[3 * i + 2] = std::uint8_t(v >> 16);
  }
}

void WidenU16ToU24(std::uint8_t* packed, const std::uint16_t* in, int n) {
  for (int i = 0; i < n; ++i) {
    packed[3 * i] = std::uint8_t(in[i]);
    packed[3 * i + 1] = std::uint8_t(in[i] >> 8);
    // A 16-bit value always fits, so no clamp is needed; the top byte is written to clear what the
    // buffer held.
    packed[3 * i + 2] = 0;
  }
}

}  // namespace skarvel::eval
