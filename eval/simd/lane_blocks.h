// Moving values between lane arrays (one float array per lane, indexed by hand) and
// hand-major vectors (one vector of P lanes per hand), P hands at a time through an
// in-register P x P transpose.
#pragma once

#include "eval/simd/lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::eval::simd {

// rows[h] := lanes 0..n-1 of hand first + h, for h < count (count <= P). Lanes from
// n on, null lane arrays and hands from count on read as zero.
template <int P>
SKARVEL_SIMD_INLINE void LoadHandBlock(Vec<P>* rows, const float* const* lanes, int n, int first, int count) {
#pragma GCC unroll 16
  for (int k = 0; k < P; ++k) {
    if (k < n && lanes[k] != nullptr)
      rows[k] = count == P ? LoadU<P>(lanes[k] + first) : LoadPartial<P>(lanes[k] + first, count);
    else
      rows[k] = Zero<P>();
  }
  Transpose<P>(rows);
}

// Writes lanes 0..n-1 of rows[h] to hand first + h of those lanes, for h < count.
// rows is used as scratch; its rows from count on must hold defined values.
template <int P>
SKARVEL_SIMD_INLINE void StoreHandBlock(float* const* lanes, int n, Vec<P>* rows, int first, int count) {
  Transpose<P>(rows);
#pragma GCC unroll 16
  for (int k = 0; k < n; ++k) {
    if (count == P)
      StoreU<P>(lanes[k] + first, rows[k]);
    else
      StorePartial<P>(lanes[k] + first, rows[k], count);
  }
}

// hands[h] := lanes 0..n-1 of hand h for every h < count (P > 1).
template <int P>
inline void GatherHands(Vec<P>* hands, const float* const* lanes, int n, int count) {
  for (int first = 0; first < count; first += P) {
    const int block = count - first < P ? count - first : P;
    Vec<P> rows[P];
    LoadHandBlock<P>(rows, lanes, n, first, block);
    for (int h = 0; h < block; ++h) hands[first + h] = rows[h];
  }
}

// Lanes 0..n-1 of hands[h] to hand h of those lanes, for every h < count (P > 1).
template <int P>
inline void ScatterHands(float* const* lanes, int n, const Vec<P>* hands, int count) {
  for (int first = 0; first < count; first += P) {
    const int block = count - first < P ? count - first : P;
    Vec<P> rows[P];
    for (int h = 0; h < P; ++h) rows[h] = h < block ? hands[first + h] : Zero<P>();
    StoreHandBlock<P>(lanes, n, rows, first, block);
  }
}

}  // namespace skarvel::eval::simd

#pragma GCC diagnostic pop
