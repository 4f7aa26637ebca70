// Fast packed code: rows of small non-negative integers stored by groups of eight, each group
// with the fewest bytes per value that hold its largest value (zero groups take no bytes).
//
// A row of n values is a sequence of 32-value blocks (one header byte with two mode bits per
// 8-value sub-block, then the sub-block payloads), followed by tail chunks of at most 8 values
// (a header byte and its payload each). The byte layout is fixed: tree files and storage streams
// hold it.
//
// Encoders write at most the bytes that the matching MaxBytes function gives; decoders read only
// inside [in, end) and return nullptr when the input ends before n values are decoded (the
// values decoded so far are then undefined).
#pragma once

#include <cstdint>

namespace skarvel::storage {

// Worst case of the 16-bit code: 65 bytes per full block, 1 + 2m per tail chunk of m values.
constexpr int64_t FastU16MaxBytes(int32_t n) {
  if (n <= 0) return 0;
  const int64_t blocks = n / 32, tail = n % 32;
  return blocks * 65 + (tail + 7) / 8 + 2 * tail;
}

// Worst case of the 32-bit code: 129 bytes per full block, 1 + 4m per tail chunk of m values.
constexpr int64_t FastWordsMaxBytes(int32_t n) {
  if (n <= 0) return 0;
  const int64_t blocks = n / 32, tail = n % 32;
  return blocks * 129 + (tail + 7) / 8 + 4 * tail;
}

// 16-bit code of n unsigned 16-bit values; returns the position after the code.
uint8_t* EncodeFastU16(uint8_t* out, const uint16_t* values, int32_t n);
const uint8_t* DecodeFastU16(uint16_t* values, int32_t n, const uint8_t* in, const uint8_t* end);

// 32-bit code of n 32-bit words (floats or integers; only non-negative words survive).
uint8_t* EncodeFastFloats(uint8_t* out, const void* words, int32_t n);
const uint8_t* DecodeFastFloats(void* words, int32_t n, const uint8_t* in, const uint8_t* end);

// 24-bit variant of the 32-bit code (decode only): values zero-extended to 32 bits.
const uint8_t* DecodeFastU24(uint32_t* values, int32_t n, const uint8_t* in, const uint8_t* end);

}  // namespace skarvel::storage
