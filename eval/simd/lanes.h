// The thin SIMD layer every vector kernel is written on: a vector of P floats
// (P = 1, 2, 4, 8 or 16) and the few operations the kernels need. It is built on
// GCC vector extensions, so a kernel is written once as a template over P and
// compiled for each program's instruction set; a 16-float vector compiled for AVX2
// becomes two 8-float halves. P = 1 is a plain float. No fused multiply-add is ever
// formed (the build turns contraction off), so every program computes the same bits.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// Vectors of 64 bytes are passed by reference only; returning them from inlined
// helpers in the AVX2 program is not an ABI concern.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::eval::simd {

#define SKARVEL_SIMD_INLINE inline __attribute__((always_inline))
#define SKARVEL_SIMD_INLINE_LAMBDA __attribute__((always_inline))

// The widest vector the program's instruction set holds in one register.
#if defined(__AVX512F__)
inline constexpr int kWidestLanes = 16;
#else
inline constexpr int kWidestLanes = 8;
#endif

// The vector width that holds n lanes: 1, 2, 4, 8 or 16.
constexpr int PaddedLanes(int n) { return n <= 1 ? 1 : n <= 2 ? 2 : n <= 4 ? 4 : n <= 8 ? 8 : 16; }

template <int P>
struct VecTraits {
  static_assert(P == 2 || P == 4 || P == 8 || P == 16, "lane counts are 1, 2, 4, 8 or 16");
  typedef float type __attribute__((vector_size(P * sizeof(float))));
  typedef std::int32_t bits __attribute__((vector_size(P * sizeof(float))));
};
template <>
struct VecTraits<1> {
  using type = float;
  using bits = std::int32_t;
};

// P floats, aligned to their size when P > 1.
template <int P>
using Vec = typename VecTraits<P>::type;

template <int P>
SKARVEL_SIMD_INLINE Vec<P> Zero() {
  return Vec<P>{};
}

template <int P>
SKARVEL_SIMD_INLINE Vec<P> Splat(float x) {
  if constexpr (P == 1)
    return x;
  else
    return Vec<P>{} + x;
}

// Loads and stores at any 4-byte alignment.
template <int P>
SKARVEL_SIMD_INLINE Vec<P> LoadU(const float* p) {
  Vec<P> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <int P>
SKARVEL_SIMD_INLINE void StoreU(float* p, const Vec<P>& v) {
  std::memcpy(p, &v, sizeof v);
}

// Up to P floats from p (the rest zero), and the first count floats of v to p.
template <int P>
SKARVEL_SIMD_INLINE Vec<P> LoadPartial(const float* p, int count) {
  Vec<P> v = Zero<P>();
  std::memcpy(&v, p, sizeof(float) * count);
  return v;
}
template <int P>
SKARVEL_SIMD_INLINE void StorePartial(float* p, const Vec<P>& v, int count) {
  std::memcpy(p, &v, sizeof(float) * count);
}

// Lanes 0..n-1 from values, the rest zero.
template <int P>
SKARVEL_SIMD_INLINE Vec<P> FromArray(const float* values, int n) {
  return LoadPartial<P>(values, n);
}

namespace detail {

// True when any lane of a comparison result (all ones or all zeros per lane) is set.
template <int P>
SKARVEL_SIMD_INLINE bool AnySet(const typename VecTraits<P>::bits& m) {
  if constexpr (P == 1) {
    return m != 0;
  } else if constexpr (P == 2) {
    return (m[0] | m[1]) != 0;
  } else if constexpr (P == 4) {
    return _mm_movemask_ps((__m128)m) != 0;
  } else if constexpr (P == 8) {
    return _mm256_movemask_ps((__m256)m) != 0;
  } else {
#if defined(__AVX512F__)
    const __m512i w = (__m512i)m;
    return _mm512_test_epi32_mask(w, w) != 0;
#else
    using Half = typename VecTraits<8>::bits;
    const Half low = __builtin_shufflevector(m, m, 0, 1, 2, 3, 4, 5, 6, 7);
    const Half high = __builtin_shufflevector(m, m, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm256_movemask_ps((__m256)(low | high)) != 0;
#endif
  }
}

}  // namespace detail

// Some lane compares unequal to 0 (NaN counts as non-zero, -0.0 as zero).
template <int P>
SKARVEL_SIMD_INLINE bool AnyNonZero(const Vec<P>& v) {
  if constexpr (P == 1)
    return v != 0.0f;
  else
    return detail::AnySet<P>(v != Zero<P>());
}

// Some lane is greater than 0.
template <int P>
SKARVEL_SIMD_INLINE bool AnyPositive(const Vec<P>& v) {
  if constexpr (P == 1)
    return v > 0.0f;
  else
    return detail::AnySet<P>(v > Zero<P>());
}

// Every lane equals 0.
template <int P>
SKARVEL_SIMD_INLINE bool AllZero(const Vec<P>& v) {
  return !AnyNonZero<P>(v);
}

// Bit k set when float k of p[0..P) has a non-zero bit pattern (-0.0 and NaN count).
template <int P>
SKARVEL_SIMD_INLINE std::uint32_t NonZeroLanes(const float* p) {
  static_assert(P == 8 || P == 16, "whole registers only");
  if constexpr (P == 16) {
#if defined(__AVX512F__)
    const __m512i v = _mm512_loadu_si512(p);
    return _mm512_test_epi32_mask(v, v);
#else
    return NonZeroLanes<8>(p) | NonZeroLanes<8>(p + 8) << 8;
#endif
  } else {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i zero = _mm256_cmpeq_epi32(v, _mm256_setzero_si256());
    return ~static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xffu;
  }
}

template <int P>
SKARVEL_SIMD_INLINE Vec<P> Abs(const Vec<P>& v) {
  if constexpr (P == 1) {
    return __builtin_fabsf(v);
  } else {
    using Bits = typename VecTraits<P>::bits;
    return (Vec<P>)((Bits)v & 0x7fffffff);
  }
}

// Every lane's magnitude is below limit (a NaN lane is not).
template <int P>
SKARVEL_SIMD_INLINE bool AllAbsBelow(const Vec<P>& v, float limit) {
  if constexpr (P == 1)
    return __builtin_fabsf(v) < limit;
  else
    return !detail::AnySet<P>(~(Abs<P>(v) < Splat<P>(limit)));
}

// Every lane's magnitude is at most limit (a NaN lane is not).
template <int P>
SKARVEL_SIMD_INLINE bool AllAbsAtMost(const Vec<P>& v, float limit) {
  if constexpr (P == 1)
    return __builtin_fabsf(v) <= limit;
  else
    return !detail::AnySet<P>(~(Abs<P>(v) <= Splat<P>(limit)));
}

namespace detail {

// The transpose is built from shuffles that map to single cheap instructions: two
// interleaves inside 128-bit lanes (units of one float, then of two), then selections
// of whole 128-bit lanes. Index j of the result of one shuffle of a and b (b's
// elements numbered from P on).
template <int P, int U, bool kHigh>
constexpr int InterleaveIndex(int j) {
  const int lane = j / 4, position = j % 4, slot = position / U, offset = position % U;
  const int unit = slot / 2 + (kHigh ? 2 / U : 0);
  return (slot % 2 ? P : 0) + lane * 4 + unit * U + offset;
}
template <int P, bool kHigh>
constexpr int LaneSelectIndex(int j) {
  const int lanes = P / 4, out_lane = j / 4, position = j % 4;
  const bool from_b = out_lane >= lanes / 2;
  const int lane = 2 * (from_b ? out_lane - lanes / 2 : out_lane) + (kHigh ? 1 : 0);
  return (from_b ? P : 0) + lane * 4 + position;
}

template <int P, int U, bool kHigh, std::size_t... J>
SKARVEL_SIMD_INLINE Vec<P> Interleave(const Vec<P>& a, const Vec<P>& b, std::index_sequence<J...>) {
  return __builtin_shufflevector(a, b, InterleaveIndex<P, U, kHigh>(int(J))...);
}
template <int P, bool kHigh, std::size_t... J>
SKARVEL_SIMD_INLINE Vec<P> SelectLanes(const Vec<P>& a, const Vec<P>& b, std::index_sequence<J...>) {
  return __builtin_shufflevector(a, b, LaneSelectIndex<P, kHigh>(int(J))...);
}

// The stages that pair rows `half` apart by whole 128-bit lanes, half = 4, 8, ...
template <int P, int kHalf, std::size_t... J>
SKARVEL_SIMD_INLINE void SelectLaneStages(Vec<P>* rows, std::index_sequence<J...> all) {
  if constexpr (kHalf < P) {
#pragma GCC unroll 16
    for (int g = 0; g < P; g += 2 * kHalf) {
#pragma GCC unroll 16
      for (int j = 0; j < kHalf; ++j) {
        const Vec<P> low = SelectLanes<P, false>(rows[g + j], rows[g + j + kHalf], all);
        const Vec<P> high = SelectLanes<P, true>(rows[g + j], rows[g + j + kHalf], all);
        rows[g + j] = low;
        rows[g + j + kHalf] = high;
      }
    }
    SelectLaneStages<P, 2 * kHalf>(rows, all);
  }
}

}  // namespace detail

// Transposes a P x P block held as P row vectors: afterwards lane k of row r holds
// what lane r of row k held.
template <int P>
SKARVEL_SIMD_INLINE void Transpose(Vec<P>* rows) {
  if constexpr (P == 2) {
    const Vec<2> low = __builtin_shufflevector(rows[0], rows[1], 0, 2);
    const Vec<2> high = __builtin_shufflevector(rows[0], rows[1], 1, 3);
    rows[0] = low;
    rows[1] = high;
  } else if constexpr (P >= 4) {
    constexpr auto kAll = std::make_index_sequence<P>();
    Vec<P> t[P];
#pragma GCC unroll 16
    for (int i = 0; i < P; i += 2) {
      t[i] = detail::Interleave<P, 1, false>(rows[i], rows[i + 1], kAll);
      t[i + 1] = detail::Interleave<P, 1, true>(rows[i], rows[i + 1], kAll);
    }
#pragma GCC unroll 16
    for (int g = 0; g < P; g += 4) {
#pragma GCC unroll 2
      for (int j = 0; j < 2; ++j) {
        rows[g + 2 * j] = detail::Interleave<P, 2, false>(t[g + j], t[g + j + 2], kAll);
        rows[g + 2 * j + 1] = detail::Interleave<P, 2, true>(t[g + j], t[g + j + 2], kAll);
      }
    }
    if constexpr (P >= 8) detail::SelectLaneStages<P, 4>(rows, kAll);
  }
}

}  // namespace skarvel::eval::simd

#pragma GCC diagnostic pop
