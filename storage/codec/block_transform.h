// The transform that turns a block of integers into small non-negative symbols before coding:
// differences within the block, or against the differences of a reference block of the same
// length, each mapped by zigzag (0, -1, 1, -2, ... to 0, 1, 2, 3, ...). Differences are taken in
// uint32 arithmetic, so every 32-bit row (whatever its range) and every 16-bit row round-trips.
#pragma once

#include <cstdint>

namespace skarvel::storage {

constexpr uint32_t ZigZag(uint32_t v) { return (v << 1) ^ (0u - (v >> 31)); }
constexpr uint32_t UnZigZag(uint32_t s) { return (s >> 1) ^ (0u - (s & 1)); }

// Symbols of a block of n values (n <= 1326) into symbols. Without a reference: zz(x[0]), then
// zz(x[i] - x[i-1]). With one, two candidates: within the block (first symbol zz(x[0] - r[0]))
// and against the reference's differences, zz((x[i] - x[i-1]) - (r[i] - r[i-1])); the second is
// taken, and true returned, only when it has strictly fewer non-zero symbols (never for n < 2).
bool TransformBlock32(const int32_t* values, const int32_t* reference, int32_t n, uint32_t* symbols);
bool TransformBlock16(const uint16_t* values, const uint16_t* reference, int32_t n, uint32_t* symbols);

// The inverse: values from n symbols, the flag and the reference the encoder had (16-bit values
// keep the low 16 bits).
void RebuildBlock32(const uint32_t* symbols, int32_t n, bool against_previous, const int32_t* reference,
                    int32_t* values);
void RebuildBlock16(const uint32_t* symbols, int32_t n, bool against_previous, const uint16_t* reference,
                    uint16_t* values);

}  // namespace skarvel::storage
