// Straightforward scalar writers of the packed row codes, kept apart from the
// vectorised encoders so that tests can compare against them and build stored
// forms of rows the system only decodes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace skarvel::storage::testing {

using Bytes = std::vector<uint8_t>;

inline void PutLE(Bytes& out, uint64_t v, int width) {
  for (int b = 0; b < width; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
}

// The blocks of 32 values of the 32-bit and 24-bit codes, four groups of 8 per header
// byte: each group 0 (all zero, nothing written), 1, 2 or `widest` bytes per value.
// Returns the index of the first value of the tail.
// The blocks of 32 values shared by the codes: per block one header byte holding a
// 2-bit mode for each group of 8 values (0 when the group is all zero, else
// `mode_of(group maximum)`), followed by what `put_group(mode, first value)` writes
// for the groups of non-zero mode. Returns the index of the first value of the tail.
template <typename T, typename ModeOf, typename PutGroup>
int PutBlocks(Bytes& out, const std::vector<T>& v, ModeOf mode_of, PutGroup put_group) {
  const int n = static_cast<int>(v.size());
  int i = 0;
  for (; n - i >= 32; i += 32) {
    const size_t header_at = out.size();
    out.push_back(0);
    int header = 0;
    for (int k = 0; k < 4; ++k) {
      T m = 0;
      for (int j = 0; j < 8; ++j) m = std::max(m, v[i + 8 * k + j]);
      const int mode = m == 0 ? 0 : mode_of(m);
      header |= mode << (2 * k);
      if (mode != 0) put_group(mode, i + 8 * k);
    }
    out[header_at] = static_cast<uint8_t>(header);
  }
  return i;
}

// The blocks of the 32-bit and 24-bit codes: 1, 2 or `widest` bytes per value.
template <typename T>
int PutWideBlocks(Bytes& out, const std::vector<T>& v, int widest) {
  return PutBlocks(
      out, v, [](T m) { return m <= 255 ? 1 : m <= 65535 ? 2 : 3; },
      [&](int mode, int first) {
        const int width = mode == 3 ? widest : mode;
        for (int j = 0; j < 8; ++j) PutLE(out, static_cast<uint32_t>(v[first + j]), width);
      });
}

// The 16-bit code: blocks of 32 with 8-bit, 12-bit and 16-bit groups; tails of up to
// 8 values in 1 or 2 bytes.
inline Bytes ReferenceU16(const std::vector<uint16_t>& v) {
  Bytes out;
  const int n = static_cast<int>(v.size());
  int i = PutBlocks(
      out, v, [](uint16_t m) { return m <= 255 ? 1 : m <= 4095 ? 2 : 3; },
      [&](int mode, int first) {
        if (mode == 2) {
          unsigned __int128 bits = 0;
          for (int j = 0; j < 8; ++j) bits |= static_cast<unsigned __int128>(v[first + j]) << (12 * j);
          for (int b = 0; b < 12; ++b) out.push_back(static_cast<uint8_t>(bits >> (8 * b)));
        } else {
          for (int j = 0; j < 8; ++j) PutLE(out, v[first + j], mode == 1 ? 1 : 2);
        }
      });
  for (; i < n; i += 8) {
    const int m = std::min(8, n - i);
    uint32_t max = 0;
    for (int j = 0; j < m; ++j) max = std::max<uint32_t>(max, v[i + j]);
    out.push_back(max > 255 ? 3 : 1);
    for (int j = 0; j < m; ++j) PutLE(out, v[i + j], max > 255 ? 2 : 1);
  }
  return out;
}

// The 32-bit code of float bit patterns read as signed words.
inline Bytes ReferenceWords(const std::vector<int32_t>& v) {
  Bytes out;
  const int n = static_cast<int>(v.size());
  for (int i = PutWideBlocks(out, v, 4); i < n; i += 8) {
    const int m = std::min(8, n - i);
    int header = 0;
    for (int j = 0; j < m; ++j) header |= v[i + j] >= 65536 ? 2 : v[i + j] >= 256 ? 1 : 0;
    out.push_back(static_cast<uint8_t>(header));
    const int width = header == 0 ? 1 : header == 1 ? 2 : 4;
    for (int j = 0; j < m; ++j) PutLE(out, static_cast<uint32_t>(v[i + j]), width);
  }
  return out;
}

// The 24-bit variant; a tail of 3-byte values takes header 2 or 3 (both are read).
inline Bytes Reference24(const std::vector<uint32_t>& v, bool tail_header_two = false) {
  Bytes out;
  const int n = static_cast<int>(v.size());
  for (int i = PutWideBlocks(out, v, 3); i < n; i += 8) {
    const int m = std::min(8, n - i);
    uint32_t max = 0;
    for (int j = 0; j < m; ++j) max = std::max(max, v[i + j]);
    const int width = max <= 255 ? 1 : max <= 65535 ? 2 : 3;
    out.push_back(static_cast<uint8_t>(width == 3 ? (tail_header_two ? 2 : 3) : width - 1));
    for (int j = 0; j < m; ++j) PutLE(out, v[i + j], width);
  }
  return out;
}

}  // namespace skarvel::storage::testing
