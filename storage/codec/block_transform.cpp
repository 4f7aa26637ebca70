/*
 * Turns rows into zigzag symbols and back, so that neighbouring values lying close together give
 * small numbers. The encoder takes differences within the row or against a reference; the decoder
 * needs the same reference and the returned flag, or it adds its sums to the wrong base. Encoding
 * is a plain loop, while decoding forms running sums in vectors of P lanes and finishes the
 * remainder one by one. Wraparound in uint32_t cancels out on the way back.
 */
#include "storage/codec/block_transform.h"

#include <cstring>
#include <utility>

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
  // For x = 10, 12, 15 and r = 9, 11, 13 the symbols within the row are 2, 4, 6 and those against
  // the reference 2, 0, 2. Counted from index 1 that is two non-zero symbols against one, so the
  // second set wins.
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
  // The first symbol is the same in both sets, so the copy starts at index 1.
  std::memcpy(symbols + 1, against + 1, sizeof(uint32_t) * (n - 1));
  return true;
}

template <int P>
struct WordVector {
  typedef uint32_t type __attribute__((vector_size(4 * P)));
};
template <int P>
using Words = typename WordVector<P>::type;

template <int P, class T>
struct NarrowVector {
  typedef T type __attribute__((vector_size(sizeof(T) * P)));
};

// Lanes moved up by `shift` places, zeros coming in below.
template <int P, int kShift, std::size_t... I>
Words<P> ShiftUp(const Words<P>& x, std::index_sequence<I...>) {
  // Index P picks the first lane of the second vector, which is all zeros.
  return __builtin_shufflevector(x, Words<P>{}, (I < kShift ? P : int(I) - kShift)...);
}

// Running sums of the lanes.
template <int P>
Words<P> LanePrefixSums(Words<P> x) {
  // Each step doubles the number of lanes summed: with four lanes, 1, 2, 3, 4 becomes 1, 3, 5, 7
  // and then 1, 3, 6, 10.
  constexpr auto kLanes = std::make_index_sequence<P>();
  x += ShiftUp<P, 1>(x, kLanes);
  if constexpr (P > 2) x += ShiftUp<P, 2>(x, kLanes);
  if constexpr (P > 4) x += ShiftUp<P, 4>(x, kLanes);
  if constexpr (P > 8) x += ShiftUp<P, 8>(x, kLanes);
  return x;
}

template <int P, class T>
Words<P> LoadWords(const T* p) {
  typename NarrowVector<P, T>::type v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, Words<P>);
}

template <int P, class T>
void StoreWords(T* p, const Words<P>& x) {
  const auto v = __builtin_convertvector(x, typename NarrowVector<P, T>::type);
  std::memcpy(p, &v, sizeof v);
}

// x[i] = base[i] + uz(s[0]) + ... + uz(s[i]), base[i] = r[i] (against the reference's
// differences), r[0] (with a reference) or 0; P values at a time.
template <int P, std::size_t... I>
Words<P> BroadcastLast(const Words<P>& x, std::index_sequence<I...>) {
  return __builtin_shufflevector(x, x, ((void)I, P - 1)...);
}

template <int P, class T>
void Rebuild(const uint32_t* symbols, int32_t n, bool against_previous, const T* r, T* x) {
  // The reference's differences add up to r[i] - r[0], so adding r[i] restores both them and the
  // first base r[0]. Symbols 2, 0, 2 give the sums 1, 1, 2, which on r = 9, 11, 13 make 10, 12,
  // 15.
  const bool per_value_base = r != nullptr && against_previous;
  const uint32_t first_base = r != nullptr && n > 0 ? static_cast<uint32_t>(r[0]) : 0u;
  // The running sum stays in a vector: the carry from one step to the next never leaves it.
  Words<P> running{};
  int32_t i = 0;
  for (; i + P <= n; i += P) {
    Words<P> s;
    std::memcpy(&s, symbols + i, sizeof s);
    const Words<P> sums = LanePrefixSums<P>((s >> 1) ^ (Words<P>{} - (s & 1))) + running;
    running = BroadcastLast<P>(sums, std::make_index_sequence<P>());
    StoreWords<P>(x + i, sums + (per_value_base ? LoadWords<P>(r + i) : Words<P>{} + first_base));
  }
  // All lanes of running hold the same total, so the first one can continue the sum. With n = 1326
  // and P = 8, 165 steps cover 1320 values and six are left for this loop.
  uint32_t sum = running[0];
  for (; i < n; ++i) {
    sum += UnZigZag(symbols[i]);
    x[i] = static_cast<T>((per_value_base ? static_cast<uint32_t>(r[i]) : first_base) + sum);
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
  Rebuild<8>(symbols, n, against_previous, reference, values);
}
void RebuildBlock16(const uint32_t* symbols, int32_t n, bool against_previous, const uint16_t* reference,
                    uint16_t* values) {
  Rebuild<8>(symbols, n, against_previous, reference, values);
}

}  // namespace skarvel::storage
