/*
 * Packs arrays of small integers by storing each group at the width its largest value needs. Full
 * blocks of 32 values are split into four sub-blocks of 8, whose 2-bit modes share one header
 * byte; the remaining values go into chunks of up to 8 with a tag byte of their own. The value
 * count is not stored, so a decoder must be given the n used for encoding. Encoders return the end
 * of their output and do not check its room, which the caller must provide; decoders return the
 * position after the data, or nullptr when the input ends too early.
 */
#include "storage/fast_pack.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace skarvel::storage {
namespace {

constexpr int kBlockValues = 32;
constexpr int kChunkValues = 8;
// The widest block is one header byte and 32 values of four bytes, 129 bytes, which sizes the
// padded copy.
constexpr size_t kLargestBlock = 1 + 4 * 32;
// Vector loads of a sub-block may read up to 4 bytes past its payload; a block decoded in place
// needs this many readable bytes after it, else it is decoded from a padded copy.
constexpr size_t kReadSlack = 16;

// Payload bytes of a block per header byte, from the payload size of modes 1, 2 and 3.
constexpr std::array<uint8_t, 256> BlockPayloadTable(int mode1, int mode2, int mode3) {
  // Header bits 2k and 2k + 1 hold the mode of sub-block k. Header 0x55 is mode 1 four times, so
  // its 16-bit payload is 4 x 8 = 32 bytes. The largest total, 4 x 32 = 128, still fits the byte
  // entries.
  const int sizes[4] = {0, mode1, mode2, mode3};
  std::array<uint8_t, 256> table{};
  for (int header = 0; header < 256; ++header) {
    int total = 0;
    for (int k = 0; k < 4; ++k) total += sizes[(header >> (2 * k)) & 3];
    table[header] = static_cast<uint8_t>(total);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kPayload16 = BlockPayloadTable(8, 12, 16);
constexpr std::array<uint8_t, 256> kPayload32 = BlockPayloadTable(8, 16, 32);
constexpr std::array<uint8_t, 256> kPayload24 = BlockPayloadTable(8, 16, 24);

inline void StoreU16(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t LoadU16(const uint8_t* in) { return in[0] | (uint32_t{in[1]} << 8); }
inline uint32_t LoadU24(const uint8_t* in) { return LoadU16(in) | (uint32_t{in[2]} << 16); }
inline uint32_t LoadU32(const uint8_t* in) { return LoadU24(in) | (uint32_t{in[3]} << 24); }

// Decodes one block, whose header and payload are readable at `block` together with kReadSlack
// further bytes: in place when the input has them, else from a zero-padded copy. Returns the
// position after the block in the input, or nullptr when the block does not fit in the input.
template <class DecodeBlock>
const uint8_t* DecodeWithSlack(const uint8_t* in, const uint8_t* end, size_t block_bytes,
                               DecodeBlock decode) {
  const size_t left = static_cast<size_t>(end - in);
  // The block's own bytes must be present; only the slack after them may be missing, and the copy
  // supplies it as zeros.
  if (left < block_bytes) return nullptr;
  if (left >= block_bytes + kReadSlack) {
    decode(in);
  } else {
    alignas(32) uint8_t copy[kLargestBlock + kReadSlack] = {};
    std::memcpy(copy, in, block_bytes);
    decode(copy);
  }
  return in + block_bytes;
}

// ---- 16-bit code ----

constexpr uint8_t kSubBlockBytes16[4] = {0, 8, 12, 16};

// Picks the narrowest width for eight values: none, 8, 12 or 16 bits each. A maximum of 300 gives
// mode 2 and 12 bytes instead of 16.
int Mode16(uint32_t max) { return max == 0 ? 0 : max <= 255 ? 1 : max <= 4095 ? 2 : 3; }

uint8_t* EncodeBlock16(uint8_t* out, const uint16_t* values) {
  const __m128i all_ones = _mm_set1_epi32(-1);
  // Pairs of 12-bit fields become one 24-bit number (even value low), three bytes each.
  const __m128i pair_weights = _mm_set1_epi32(0x10000001);
  const __m128i pack_triples = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // The header's place is kept free until the four modes are known.
  uint8_t* header = out++;
  int modes = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 8 * k));
    // The instruction finds an unsigned minimum, so the maximum is taken through the complement: a
    // largest value of 300 becomes the smallest one, 65235, and 65535 - 65235 gives 300 back.
    const uint32_t max =
        0xFFFFu - static_cast<uint32_t>(_mm_extract_epi16(_mm_minpos_epu16(_mm_xor_si128(x, all_ones)), 0));
    const int mode = Mode16(max);
    modes |= mode << (2 * k);
    if (mode == 1) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(x, x));
      out += 8;
    } else if (mode == 2) {
      // Each pair becomes even + 4096 x odd, at most 24 bits because both are at most 4095. The
      // pair (1, 2) gives 8193, stored as bytes 01 20 00 in hexadecimal.
      const __m128i packed = _mm_shuffle_epi8(_mm_madd_epi16(x, pair_weights), pack_triples);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
      // The last four of the twelve bytes are written separately, so that nothing is stored past
      // the payload.
      const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
      std::memcpy(out + 8, &last, 4);
      out += 12;
    } else if (mode == 3) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
      out += 16;
    }
  }
  *header = static_cast<uint8_t>(modes);
  return out;
}

void DecodeBlock16(uint16_t* values, const uint8_t* block) {
  const uint8_t header = block[0];
  const uint8_t* p = block + 1;
  // Four sub-blocks of mode 1 are 32 plain bytes, widened in two steps without the mode selection
  // below.
  if (header == 0x55) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values),
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + 16),
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
    return;
  }
  // Value k of a 12-bit sub-block sits in bytes 1.5k and 1.5k + 1: low 12 bits for even k,
  // high 12 bits for odd k. Every sub-block is decoded all three ways and the mode selects one
  // (no branch on the mode, which solver rows make unpredictable).
  const __m128i gather_pairs = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  const __m128i low12 = _mm_set1_epi16(0x0FFF);
  for (int k = 0; k < 4; ++k) {
    const int mode = (header >> (2 * k)) & 3;
    // Sixteen bytes are loaded whatever the mode. For a last sub-block of mode 0 they all lie past
    // the payload, so kReadSlack must stay at 16 or more.
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i bytes = _mm_cvtepu8_epi16(raw);
    const __m128i pairs = _mm_shuffle_epi8(raw, gather_pairs);
    // Odd lanes take the shifted form. Hexadecimal bytes 01 20 00 give lanes 2001 and 0020: the
    // first masked is 1, the second shifted right by 4 is 2.
    const __m128i twelve = _mm_blend_epi16(_mm_and_si128(pairs, low12), _mm_srli_epi16(pairs, 4), 0xAA);
    // Each mask is all ones or zero; mode 0 matches none, which leaves eight zeros.
    const __m128i is1 = _mm_set1_epi16(static_cast<int16_t>(-(mode == 1)));
    const __m128i is2 = _mm_set1_epi16(static_cast<int16_t>(-(mode == 2)));
    const __m128i is3 = _mm_set1_epi16(static_cast<int16_t>(-(mode == 3)));
    const __m128i x = _mm_or_si128(_mm_or_si128(_mm_and_si128(bytes, is1), _mm_and_si128(twelve, is2)),
                                   _mm_and_si128(raw, is3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 8 * k), x);
    // Advances by the stored size, not by the 16 bytes loaded.
    p += kSubBlockBytes16[mode];
  }
}

// Codes 1 to 8 leftover values as a tag and one or two bytes each. There is no shorter form for
// zeros: eight of them take 9 bytes.
uint8_t* EncodeChunk16(uint8_t* out, const uint16_t* values, int m) {
  const uint16_t max = *std::max_element(values, values + m);
  if (max > 255) {
    *out++ = 3;
    for (int i = 0; i < m; ++i, out += 2) StoreU16(out, values[i]);
  } else {
    *out++ = 1;
    for (int i = 0; i < m; ++i) *out++ = static_cast<uint8_t>(values[i]);
  }
  return out;
}

const uint8_t* DecodeChunk16(uint16_t* values, int m, const uint8_t* in, const uint8_t* end) {
  if (in == end) return nullptr;
  const bool bytes = *in == 1;
  // The whole chunk is checked before it is read: five two-byte values need 11 bytes.
  const size_t need = 1 + static_cast<size_t>(bytes ? m : 2 * m);
  if (static_cast<size_t>(end - in) < need) return nullptr;
  const uint8_t* p = in + 1;
  for (int i = 0; i < m; ++i) values[i] = static_cast<uint16_t>(bytes ? p[i] : LoadU16(p + 2 * i));
  return in + need;
}

// ---- 32-bit code and its 24-bit variant ----

int Mode32(int32_t max) { return max == 0 ? 0 : max <= 255 ? 1 : max <= 65535 ? 2 : 3; }

// Words are compared as signed integers, so they must have the top bit clear: a negative word does
// not raise the mode and would lose its upper bytes in a narrow sub-block.
uint8_t* EncodeBlock32(uint8_t* out, const uint8_t* words) {
  const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i low_halves = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                              0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  uint8_t* header = out++;
  int modes = 0;
  for (int k = 0; k < 4; ++k) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 32 * k));
    const __m256i m8 = _mm256_max_epi32(x, _mm256_setzero_si256());
    // Folds eight maxima to four, then two, then one.
    __m128i m4 = _mm_max_epi32(_mm256_castsi256_si128(m8), _mm256_extracti128_si256(m8, 1));
    m4 = _mm_max_epi32(m4, _mm_shuffle_epi32(m4, 0x4E));
    m4 = _mm_max_epi32(m4, _mm_shuffle_epi32(m4, 0xB1));
    const int mode = Mode32(_mm_cvtsi128_si32(m4));
    modes |= mode << (2 * k);
    if (mode == 1) {
      // The shuffle works within each 128-bit half, so each half gathers its four bytes at its low
      // end and the unpack joins them into eight. Mode 2 does the same with 16-bit halves.
      const __m256i s = _mm256_shuffle_epi8(x, low_bytes);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                       _mm_unpacklo_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
      out += 8;
    } else if (mode == 2) {
      const __m256i s = _mm256_shuffle_epi8(x, low_halves);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_unpacklo_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
      out += 16;
    } else if (mode == 3) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), x);
      out += 32;
    }
  }
  *header = static_cast<uint8_t>(modes);
  return out;
}

// Decodes a block of the 32-bit code (wide_bytes 4) or of its 24-bit variant (wide_bytes 3).
void DecodeBlockWords(uint8_t* words, const uint8_t* block, int wide_bytes) {
  const uint8_t header = block[0];
  const uint8_t* p = block + 1;
  // Puts a zero above every three bytes: 01 02 03 becomes the word 0x00030201.
  const __m128i widen24 = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  for (int k = 0; k < 4; ++k) {
    __m256i x;
    switch ((header >> (2 * k)) & 3) {
      case 0:
        x = _mm256_setzero_si256();
        break;
      case 1:
        x = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        p += 8;
        break;
      case 2:
        x = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        break;
      default:
        if (wide_bytes == 4) {
          x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
          p += 32;
        } else {
          const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), widen24);
          // The upper four values start at byte 12, and this load ends at byte 28, four past the
          // 24-byte payload.
          const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), widen24);
          x = _mm256_set_m128i(hi, lo);
          p += 24;
        }
        break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 32 * k), x);
  }
}

uint8_t* EncodeChunk32(uint8_t* out, const uint8_t* words, int m) {
  int header = 0;
  for (int i = 0; i < m; ++i) {
    int32_t v;
    std::memcpy(&v, words + 4 * i, 4);
    // The tag is the OR over the chunk: 300 and 70000 together give 1 | 2 = 3. Tags 2 and 3
    // therefore both mean the full width.
    header |= v >= 65536 ? 2 : v >= 256 ? 1 : 0;
  }
  *out++ = static_cast<uint8_t>(header);
  const int width = header == 0 ? 1 : header == 1 ? 2 : 4;
  // Copies the low bytes of each word, which come first in little-endian order.
  for (int i = 0; i < m; ++i, out += width) std::memcpy(out, words + 4 * i, width);
  return out;
}

const uint8_t* DecodeChunkWords(uint8_t* words, int m, const uint8_t* in, const uint8_t* end, int wide_bytes) {
  if (in == end) return nullptr;
  // Tags 0 and 1 mean the same in both codes; a higher tag takes the wide size of the code being
  // read.
  const int width = *in == 0 ? 1 : *in == 1 ? 2 : wide_bytes;
  const size_t need = 1 + static_cast<size_t>(width) * m;
  if (static_cast<size_t>(end - in) < need) return nullptr;
  const uint8_t* p = in + 1;
  for (int i = 0; i < m; ++i, p += width) {
    const uint32_t v = width == 1 ? p[0] : width == 2 ? LoadU16(p) : width == 3 ? LoadU24(p) : LoadU32(p);
    std::memcpy(words + 4 * i, &v, 4);
  }
  return in + need;
}

// The payload table must belong to wide_bytes, since the table sets the step to the next block
// while wide_bytes sets how the payload is read.
const uint8_t* DecodeWords(uint8_t* words, int32_t n, const uint8_t* in, const uint8_t* end, int wide_bytes,
                           const std::array<uint8_t, 256>& payload) {
  if (n <= 0) return in;
  if (in == nullptr || end < in) return nullptr;
  int32_t i = 0;
  for (; n - i >= kBlockValues; i += kBlockValues) {
    if (in == end) return nullptr;
    uint8_t* dst = words + 4 * static_cast<size_t>(i);
    in = DecodeWithSlack(in, end, 1 + size_t{payload[*in]},
                         [&](const uint8_t* block) { DecodeBlockWords(dst, block, wide_bytes); });
    if (in == nullptr) return nullptr;
  }
  for (; i < n; i += kChunkValues) {
    in = DecodeChunkWords(words + 4 * static_cast<size_t>(i), std::min(kChunkValues, n - i), in, end, wide_bytes);
    if (in == nullptr) return nullptr;
  }
  return in;
}

}  // namespace

// For n = 75 this writes two blocks, then chunks of 8 and 3 values. The output needs room for up
// to 65 bytes per block and 1 + 2m per chunk of m values, here 130 + 17 + 7 = 154.
uint8_t* EncodeFastU16(uint8_t* out, const uint16_t* values, int32_t n) {
  if (n <= 0) return out;
  int32_t i = 0;
  for (; n - i >= kBlockValues; i += kBlockValues) out = EncodeBlock16(out, values + i);
  for (; i < n; i += kChunkValues) out = EncodeChunk16(out, values + i, std::min(kChunkValues, n - i));
  return out;
}

// On nullptr the values decoded before the break are already written, so the output must not be
// used as a complete row.
const uint8_t* DecodeFastU16(uint16_t* values, int32_t n, const uint8_t* in, const uint8_t* end) {
  if (n <= 0) return in;
  if (in == nullptr || end < in) return nullptr;
  int32_t i = 0;
  for (; n - i >= kBlockValues; i += kBlockValues) {
    if (in == end) return nullptr;
    // A block of zeros is its header alone, and needs neither slack nor a copy.
    if (*in == 0) {
      std::memset(values + i, 0, kBlockValues * sizeof(uint16_t));
      ++in;
      continue;
    }
    uint16_t* dst = values + i;
    in = DecodeWithSlack(in, end, 1 + size_t{kPayload16[*in]},
                         [&](const uint8_t* block) { DecodeBlock16(dst, block); });
    if (in == nullptr) return nullptr;
  }
  for (; i < n; i += kChunkValues) {
    in = DecodeChunk16(values + i, std::min(kChunkValues, n - i), in, end);
    if (in == nullptr) return nullptr;
  }
  return in;
}

// Handles the words as raw 32-bit patterns, so the saving depends on their size as integers. A
// block takes up to 129 bytes.
uint8_t* EncodeFastFloats(uint8_t* out, const void* words, int32_t n) {
  if (n <= 0) return out;
  const uint8_t* src = static_cast<const uint8_t*>(words);
  int32_t i = 0;
  for (; n - i >= kBlockValues; i += kBlockValues) out = EncodeBlock32(out, src + 4 * static_cast<size_t>(i));
  for (; i < n; i += kChunkValues)
    out = EncodeChunk32(out, src + 4 * static_cast<size_t>(i), std::min(kChunkValues, n - i));
  return out;
}

const uint8_t* DecodeFastFloats(void* words, int32_t n, const uint8_t* in, const uint8_t* end) {
  return DecodeWords(static_cast<uint8_t*>(words), n, in, end, 4, kPayload32);
}

// Reads the layout of DecodeFastFloats with three bytes for each wide value, so results stay below
// 2^24.
const uint8_t* DecodeFastU24(uint32_t* values, int32_t n, const uint8_t* in, const uint8_t* end) {
  return DecodeWords(reinterpret_cast<uint8_t*>(values), n, in, end, 3, kPayload24);
}

}  // namespace skarvel::storage
