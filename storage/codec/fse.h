// Finite State Entropy: the table-based asymmetric numeral system coder for blocks of bytes, in
// the published FSE block format (the FSE table description of RFC 8878 section 4.1.1 as header,
// then the bitstream written backwards with two interleaved states). Blocks this code writes are
// read by any decoder of that format and the other way round.
//
// Functions return a size or a negative FseError; they keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skarvel::storage {

inline constexpr int kFseMinTableLog = 5;
inline constexpr int kFseDefaultTableLog = 11;
inline constexpr int kFseMaxTableLog = 12;
inline constexpr int kFseMaxSymbol = 255;

enum FseError : int64_t {
  kFseGeneric = -1,          // inconsistent counts or tables, no end mark, a byte above the maximum
  kFseTableLogTooLarge = -2,
  kFseMaxSymbolTooLarge = -3,  // the header describes more than 256 symbols
  kFseMaxSymbolTooSmall = -4,  // a zero run passes symbol 255
  kFseDstTooSmall = -5,        // the output is full before the bitstream ends
  kFseSrcSizeWrong = -6,       // input too short, header longer than the input, no payload
  kFseCorrupt = -7,            // the bitstream ends before the last symbol
};

// Output capacity that always suffices for n input bytes.
constexpr size_t FSECompressBound(size_t n) { return n + n / 128 + 512; }

// Codes n bytes: the block's size; 0 when the bytes are not worth coding (n <= 1, every byte
// value at most once, a largest count below n / 128, or a result not shorter than n - 1 bytes);
// 1 when every byte is the same; or a negative FseError.
int64_t FSECompress(uint8_t* destination, size_t capacity, const uint8_t* source, size_t n);

// Decodes a block of source_size bytes into exactly n bytes: n, or a negative FseError.
int64_t FSEDecompress(uint8_t* destination, size_t n, const uint8_t* source, size_t source_size);

// Counts the n bytes into counts[0..255]; max_symbol becomes the largest byte present (0 for
// n = 0). Checked: a byte above the given max_symbol is an error (-1). Returns the largest count.
int64_t FSECount(uint32_t counts[256], uint32_t* max_symbol, const uint8_t* source, size_t n, bool checked);

// The steps, for tests and for the decoder.
// Normalised counts (summing to 2^table_log; -1 for a symbol below one table cell): the table log,
// or 0 when one symbol holds every count, or a negative FseError.
int64_t FSENormalizeCount(int16_t* normalized, int table_log, const uint32_t* counts, size_t total,
                          uint32_t max_symbol);
// The header of normalized[0..max_symbol]: its size or a negative FseError.
int64_t FSEWriteNCount(uint8_t* destination, size_t capacity, const int16_t* normalized, uint32_t max_symbol,
                       int table_log);
// Reads a header: its size; normalized[0..255] (0 beyond max_symbol), max_symbol and table_log.
int64_t FSEReadNCount(int16_t* normalized, uint32_t* max_symbol, int* table_log, const uint8_t* source,
                      size_t size);

struct FseDecodeEntry {
  uint16_t base;   // next state before the bits are added
  uint8_t symbol;
  uint8_t bits;    // bits read after the symbol
};
// The decoding table of 2^table_log entries; 0 or a negative FseError.
int64_t FSEBuildDecodeTable(FseDecodeEntry* table, const int16_t* normalized, uint32_t max_symbol,
                            int table_log);

}  // namespace skarvel::storage
