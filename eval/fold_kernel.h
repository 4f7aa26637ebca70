// The fold payoff kernel, written once over the lane count. A fold terminal pays a
// fixed signed amount p whatever the cards, so the value of traverser hand h is
// p x (the opponent's reach over the hands that share no card with h):
//   (T - (S(a) + S(b))) + own(h),
// T the total pot-scaled reach, S(c) that of the hands holding card c and own(h) the
// hand's own combination, which S(a) and S(b) both remove. Two passes over the hands,
// no per-hand scratch: wider kernels transpose P hands at a time in registers, once
// to sum and once to evaluate.
#pragma once

#include <cassert>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "eval/kernel_args.h"
#include "eval/showdown_kernel.h"
#include "eval/simd/lane_blocks.h"
#include "eval/simd/lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::eval::fold_detail {

using showdown_detail::CardCode;
using showdown_detail::CardEntry;
using showdown_detail::CardIndex;

// When a call writes zeros instead of evaluating: every lane's pot-scaled total is
// exactly zero, below FLT_MIN, or at most FLT_MIN in magnitude.
enum class FoldZeroTest { kExactZero, kAllBelowFltMin, kAllAtMostFltMin };

struct FoldJob {
  const float* const* reach;  // lane arrays of opponent reach; a null array is all zeros
  float* const* out;          // lane arrays for the values (may be the reach arrays)
  const float* payoffs;       // one per lane
  int hand_count;
  const std::uint8_t* cards;  // two card bytes per hand
  FoldZeroTest zero_test;
};

template <int P>
SKARVEL_SIMD_INLINE bool PassesZeroTest(const simd::Vec<P>& total, FoldZeroTest test) {
  switch (test) {
    case FoldZeroTest::kExactZero: return simd::AllZero<P>(total);
    case FoldZeroTest::kAllBelowFltMin: return simd::AllAbsBelow<P>(total, FLT_MIN);
    case FoldZeroTest::kAllAtMostFltMin: return simd::AllAbsAtMost<P>(total, FLT_MIN);
  }
  return false;
}

inline void WriteFoldZeros(const FoldJob& job, int lanes) {
  for (int k = 0; k < lanes; ++k) std::memset(job.out[k], 0, sizeof(float) * job.hand_count);
}

// One lane. With kPositiveOnly only hands with reach greater than zero count (the
// width-1 batch kernel and the single-node evaluators); reach is never negative, so
// this only differs from counting every hand in what a negative reach would do.
template <bool kPositiveOnly, CardCode kCode>
void FoldOneLane(const FoldJob& job) {
  const int n = job.hand_count;
  const float* reach = job.reach[0];
  float* out = job.out[0];
  if (reach == nullptr) return WriteFoldZeros(job, 1);
  const float p = job.payoffs[0];
  float per_card[52] = {};
  float total = 0.0f;
  for (int h = 0; h < n; ++h) {
    const float x = reach[h];
    if (kPositiveOnly && !(x > 0.0f)) {
      assert(!(x < 0.0f) && "reach is never negative");
      continue;
    }
    const float v = p * x;
    per_card[CardIndex<kCode>(job.cards[2 * h])] += v;
    per_card[CardIndex<kCode>(job.cards[2 * h + 1])] += v;
    total += v;
  }
  if (PassesZeroTest<1>(total, job.zero_test)) return WriteFoldZeros(job, 1);
  for (int h = 0; h < n; ++h) {
    const float x = reach[h];
    const float own = !kPositiveOnly || x > 0.0f ? p * x : 0.0f;
    const float blocked = per_card[CardIndex<kCode>(job.cards[2 * h])] + per_card[CardIndex<kCode>(job.cards[2 * h + 1])];
    out[h] = (total - blocked) + own;
  }
}

// N lanes (N >= 2), every hand counted. kNullLanes: a null reach array reads as zeros.
template <int N, CardCode kCode, bool kNullLanes>
void FoldLanes(const FoldJob& job) {
  constexpr int P = simd::PaddedLanes(N);
  using V = simd::Vec<P>;
  const int n = job.hand_count;
  const V pay = simd::FromArray<P>(job.payoffs, N);
  V per_card[52];
  for (V& entry : per_card) entry = simd::Zero<P>();
  V total = simd::Zero<P>();
  simd::ForEachHandBlock<P>(n, [&](int first, int count) SKARVEL_SIMD_INLINE_LAMBDA {
    V rows[P];
    simd::LoadHandBlock<P, N, kNullLanes>(rows, job.reach, first, count);
#pragma GCC unroll 16
    for (int i = 0; i < count; ++i) {
      const V v = rows[i] * pay;
      const std::uint8_t* cards = job.cards + 2 * (first + i);
      CardEntry<kCode, P>(per_card, cards[0]) += v;
      CardEntry<kCode, P>(per_card, cards[1]) += v;
      total += v;
    }
  });
  if (PassesZeroTest<P>(total, job.zero_test)) return WriteFoldZeros(job, N);
  // Hand-major T - (S(a) + S(b)), transposed to the lanes, where each lane adds its
  // own combination's value from its reach array before the block is written over.
  simd::ForEachHandBlock<P>(n, [&](int first, int count) SKARVEL_SIMD_INLINE_LAMBDA {
    V rows[P];
#pragma GCC unroll 16
    for (int i = 0; i < P; ++i) {
      const std::uint8_t* cards = job.cards + 2 * (first + i);
      rows[i] = i < count ? total - (CardEntry<kCode, P>(per_card, cards[0]) + CardEntry<kCode, P>(per_card, cards[1]))
                          : simd::Zero<P>();
    }
    simd::Transpose<P>(rows);
#pragma GCC unroll 16
    for (int k = 0; k < N; ++k) {
      const float* reach = job.reach[k];
      float* out = job.out[k] + first;
      V value = rows[k];
      if (!kNullLanes || reach != nullptr) {
        const V own = count == P ? simd::LoadU<P>(reach + first) : simd::LoadPartial<P>(reach + first, count);
        value = value + own * simd::Splat<P>(job.payoffs[k]);
      }
      if (count == P)
        simd::StoreU<P>(out, value);
      else
        simd::StorePartial<P>(out, value, count);
    }
  });
}

}  // namespace skarvel::eval::fold_detail

namespace skarvel::eval {

// FoldKernelW<N>: the width-N fold kernel (FoldKernelW1 .. FoldKernelW16). The pots
// arrive already reduced for rake. Width 1 counts hands with reach above zero and
// writes zeros when the total is exactly zero; wider kernels count every hand and
// write zeros when every lane's total is zero.
template <int N>
void FoldKernelW(const KernelBatchArgs<N>* args) {
  using namespace fold_detail;
  if (args->hand_count <= 0) return;
  const FoldJob job{args->lanes, args->lanes, args->pot, args->hand_count, args->card_offsets,
                    FoldZeroTest::kExactZero};
  if constexpr (N == 1)
    FoldOneLane<true, CardCode::kOffsets>(job);
  else
    FoldLanes<N, CardCode::kOffsets, false>(job);
}

}  // namespace skarvel::eval

#pragma GCC diagnostic pop
