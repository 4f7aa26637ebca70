// Moving values between lane arrays (one float array per lane, indexed by hand) and
// hand-major vectors (one vector of P lanes per hand), P hands at a time through an
// in-register P x P transpose. N is the number of lanes in use (N <= P); the spare
// lanes read as zero and are never written. With kMayBeNull a null lane array reads
// as zeros.
#pragma once

#include "eval/simd/lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::eval::simd {

// rows[h] := lanes 0..N-1 of hand first + h, for h < count (count <= P); hands from
// count on read as zero.
template <int P, int N, bool kMayBeNull = false>
SKARVEL_SIMD_INLINE void LoadHandBlock(Vec<P>* rows, const float* const* lanes, int first, int count) {
  static_assert(N >= 1 && N <= P);
#pragma GCC unroll 16
  for (int k = 0; k < P; ++k) {
    if (k >= N || (kMayBeNull && lanes[k] == nullptr))
      rows[k] = Zero<P>();
    else if (count == P)
      rows[k] = LoadU<P>(lanes[k] + first);
    else
      rows[k] = LoadPartial<P>(lanes[k] + first, count);
  }
  Transpose<P>(rows);
}

// Writes lanes 0..N-1 of rows[h] to hand first + h of those lanes, for h < count.
// rows is used as scratch.
template <int P, int N>
SKARVEL_SIMD_INLINE void StoreHandBlock(float* const* lanes, Vec<P>* rows, int first, int count) {
  static_assert(N >= 1 && N <= P);
  Transpose<P>(rows);
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k) {
    if (count == P)
      StoreU<P>(lanes[k] + first, rows[k]);
    else
      StorePartial<P>(lanes[k] + first, rows[k], count);
  }
}

// Calls block(first, count) for the blocks of P hands covering [0, n): whole blocks
// first (count == P, a constant the compiler sees), then the partial last one.
template <int P, class Block>
SKARVEL_SIMD_INLINE void ForEachHandBlock(int n, Block block) {
  int first = 0;
  for (; first + P <= n; first += P) block(first, P);
  if (first < n) block(first, n - first);
}

// hands[h] := lanes 0..N-1 of hand h for every h < n.
template <int P, int N, bool kMayBeNull = false>
inline void GatherHands(Vec<P>* hands, const float* const* lanes, int n) {
  ForEachHandBlock<P>(n, [&](int first, int count) SKARVEL_SIMD_INLINE_LAMBDA {
    Vec<P> rows[P];
    if (count == P) {
      LoadHandBlock<P, N, kMayBeNull>(rows, lanes, first, P);
#pragma GCC unroll 16
      for (int h = 0; h < P; ++h) hands[first + h] = rows[h];
    } else {
      LoadHandBlock<P, N, kMayBeNull>(rows, lanes, first, count);
      for (int h = 0; h < count; ++h) hands[first + h] = rows[h];
    }
  });
}

// Lanes 0..N-1 of hands[h] to hand h of those lanes, for every h < n.
template <int P, int N>
inline void ScatterHands(float* const* lanes, const Vec<P>* hands, int n) {
  ForEachHandBlock<P>(n, [&](int first, int count) SKARVEL_SIMD_INLINE_LAMBDA {
    Vec<P> rows[P];
    if (count == P) {
#pragma GCC unroll 16
      for (int h = 0; h < P; ++h) rows[h] = hands[first + h];
      StoreHandBlock<P, N>(lanes, rows, first, P);
    } else {
      for (int h = 0; h < P; ++h) rows[h] = h < count ? hands[first + h] : Zero<P>();
      StoreHandBlock<P, N>(lanes, rows, first, count);
    }
  });
}

}  // namespace skarvel::eval::simd

#pragma GCC diagnostic pop
