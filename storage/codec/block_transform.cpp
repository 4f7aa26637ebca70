#include "storage/codec/block_transform.h"

#include <cstring>

#include "storage/codec/block_codec.h"

namespace skarvel::storage {
namespace {

template <class T>
bool Transform(const T* x, const T* r, int32_t n, uint32_t* symbols) {
  if (n <= 0) return false;
  if (r == nullptr) {
    uint32_t previous = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t value = static_cast<uint32_t>(x[i]);
      symbols[i] = ZigZag(value - previous);
      previous = value;
    }
    return false;
  }
  // Both candidates in one pass; the one against the reference in a second array.
  uint32_t against[kMaxBlockValues];
  const uint32_t first = ZigZag(static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(r[0]));
  symbols[0] = first;
  against[0] = first;
  int32_t within_nonzero = 0, against_nonzero = 0;
  for (int32_t i = 1; i < n; ++i) {
    const uint32_t delta = static_cast<uint32_t>(x[i]) - static_cast<uint32_t>(x[i - 1]);
    const uint32_t reference_delta = static_cast<uint32_t>(r[i]) - static_cast<uint32_t>(r[i - 1]);
    symbols[i] = ZigZag(delta);
    against[i] = ZigZag(delta - reference_delta);
    within_nonzero += symbols[i] != 0;
    against_nonzero += against[i] != 0;
  }
  if (n < 2 || against_nonzero >= within_nonzero) return false;
  std::memcpy(symbols + 1, against + 1, sizeof(uint32_t) * (n - 1));
  return true;
}

template <class T>
void Rebuild(const uint32_t* symbols, int32_t n, bool against_previous, const T* r, T* x) {
  uint32_t sum = 0;
  if (r != nullptr && against_previous) {
    for (int32_t i = 0; i < n; ++i) {
      sum += UnZigZag(symbols[i]);
      x[i] = static_cast<T>(static_cast<uint32_t>(r[i]) + sum);
    }
    return;
  }
  const uint32_t base = r != nullptr && n > 0 ? static_cast<uint32_t>(r[0]) : 0u;
  for (int32_t i = 0; i < n; ++i) {
    sum += UnZigZag(symbols[i]);
    x[i] = static_cast<T>(base + sum);
  }
}

}  // namespace

bool TransformBlock32(const int32_t* values, const int32_t* reference, int32_t n, uint32_t* symbols) {
  return Transform(values, reference, n, symbols);
}
bool TransformBlock16(const uint16_t* values, const uint16_t* reference, int32_t n, uint32_t* symbols) {
  return Transform(values, reference, n, symbols);
}

void RebuildBlock32(const uint32_t* symbols, int32_t n, bool against_previous, const int32_t* reference,
                    int32_t* values) {
  Rebuild(symbols, n, against_previous, reference, values);
}
void RebuildBlock16(const uint32_t* symbols, int32_t n, bool against_previous, const uint16_t* reference,
                    uint16_t* values) {
  Rebuild(symbols, n, against_previous, reference, values);
}

}  // namespace skarvel::storage
