/*
 * Wraps the shared fold and showdown kernels for callers that hold a few nodes with separate
 * arrays per lane. Each wrapper packs its arguments into a job on the stack, picks a zero test and
 * runs the kernel template for its lane count. The raked fold goes through the plain fold with
 * adjusted payoffs, while the raked showdown passes the rakes on to the kernel. The showdown
 * wrappers also depend on the calling thread's run masks, which must already describe the same
 * reach and run list. The dense matrix evaluator stands apart and uses neither kernel.
 */
#include "eval/node_eval_family.h"

#include <cstring>

#include "eval/fold_kernel.h"
#include "eval/run_masks.h"
#include "eval/showdown_kernel.h"

namespace skarvel::eval {

namespace {

using showdown_detail::CardCode;
using showdown_detail::LongRunTake;
using showdown_detail::ShowdownJob;
using showdown_detail::ZeroTest;

template <int N, bool kRake>
void NodeShowdown(float* const* outs, const float* const* reaches, int hand_count, const std::int16_t* run_lengths,
                  const std::uint16_t* card_pairs, const float* stakes, const float* rakes, ZeroTest zero_test) {
  // The fields are filled by position, so this order must follow the declaration of ShowdownJob.
  // The cast views each 16-bit pair as two bytes, low byte first on x86: 0x3305 is read as 0x05,
  // then 0x33.
  const ShowdownJob job{reaches, outs, stakes, rakes, hand_count, run_lengths,
                        reinterpret_cast<const std::uint8_t*>(card_pairs), ThreadRunMasks(), zero_test};
  showdown_detail::RunShowdown<N, kRake, CardCode::kNumbers, LongRunTake::kPositive, true>(job);
}

}  // namespace

// The kernel is not entered for an empty list, and the outputs then stay untouched.
template <int N>
void FoldNodeValueW(float* const* outs, const float* const* reaches, int hand_count, const std::uint8_t* card_pairs,
                    const float* payoffs) {
  using namespace fold_detail;
  if (hand_count <= 0) return;
  const FoldJob job{reaches, outs, payoffs, hand_count, card_pairs, FoldZeroTest::kAllBelowFltMin};
  FoldLanes<N, CardCode::kNumbers, true>(job);
}

// Rake is taken from winnings alone: with rate 0.05 a payoff of 10 becomes 10 x (1 - 0.1) = 9,
// while -10 stays -10. The scaled payoffs go into a local array, so the caller's payoffs are
// unchanged and the fold's zero test sees the raked amounts.
template <int N>
void FoldNodeValueRakeW(float* const* outs, const float* const* reaches, int hand_count,
                        const std::uint8_t* card_pairs, const float* payoffs, const float* rakes) {
  float raked[N];
  for (int k = 0; k < N; ++k) raked[k] = payoffs[k] > 0.0f ? payoffs[k] * (1.0f - 2.0f * rakes[k]) : payoffs[k];
  FoldNodeValueW<N>(outs, reaches, hand_count, card_pairs, raked);
}

// The addresses of the parameters serve as one-element lane arrays. The zero test here includes
// equality, unlike the wider form below, so a total of exactly FLT_MIN gives zeros at width 1 but
// is evaluated at width 2.
void ShowdownNodeValueW1(float* out, const float* reach, int hand_count, const std::int16_t* run_lengths,
                         const std::uint16_t* card_pairs, float stake) {
  NodeShowdown<1, false>(&out, &reach, hand_count, run_lengths, card_pairs, &stake, nullptr,
                         ZeroTest::kAllAtMostFltMin);
}

template <int N>
void ShowdownNodeValueW(float* const* outs, const float* const* reaches, int hand_count,
                        const std::int16_t* run_lengths, const std::uint16_t* card_pairs, const float* stakes) {
  NodeShowdown<N, false>(outs, reaches, hand_count, run_lengths, card_pairs, stakes, nullptr,
                         ZeroTest::kAllBelowFltMin);
}

void ShowdownNodeValueRakeW1(float* out, const float* reach, int hand_count, const std::int16_t* run_lengths,
                             const std::uint16_t* card_pairs, float stake, float rake) {
  NodeShowdown<1, true>(&out, &reach, hand_count, run_lengths, card_pairs, &stake, &rake, ZeroTest::kNone);
}

template <int N>
void ShowdownNodeValueRakeW(float* const* outs, const float* const* reaches, int hand_count,
                            const std::int16_t* run_lengths, const std::uint16_t* card_pairs, const float* stakes,
                            const float* rakes) {
  NodeShowdown<N, true>(outs, reaches, hand_count, run_lengths, card_pairs, stakes, rakes, ZeroTest::kNone);
}

// The output is cleared before the reach is read, so out must not overlap reach. With n = 2,
// matrix {1, -1, 0, 2}, reach {0.5, 0.25} and scale 10, the row sums are 0.25 and 0.5 and the
// output is {2.5, 5}.
void DensePayoffValue(float* out, const float* reach, int n, const float* matrix, float scale) {
  if (n <= 0) return;
  std::memset(out, 0, sizeof(float) * n);
  if (reach == nullptr) return;
  for (int i = 0; i < n; ++i) {
    // Widening i first keeps the row offset from overflowing int for a large n.
    const float* row = matrix + std::size_t(i) * n;
    float sum = 0.0f;
    for (int j = 0; j < n; ++j) sum += row[j] * reach[j];
    out[i] = scale * sum;
  }
}

// The template bodies live in this source file, so other files can link only to the widths
// instantiated from here on. A new width needs its own line; showdown has no width 5, and width 1
// has its own functions.
template void FoldNodeValueW<2>(float* const*, const float* const*, int, const std::uint8_t*, const float*);
template void FoldNodeValueW<3>(float* const*, const float* const*, int, const std::uint8_t*, const float*);
template void FoldNodeValueW<4>(float* const*, const float* const*, int, const std::uint8_t*, const float*);
template void FoldNodeValueRakeW<2>(float* const*, const float* const*, int, const std::uint8_t*, const float*,
                                    const float*);
template void FoldNodeValueRakeW<3>(float* const*, const float* const*, int, const std::uint8_t*, const float*,
                                    const float*);
template void FoldNodeValueRakeW<4>(float* const*, const float* const*, int, const std::uint8_t*, const float*,
                                    const float*);

#define SKARVEL_SHOWDOWN_NODE_VALUE(N)                                                                           \
  template void ShowdownNodeValueW<N>(float* const*, const float* const*, int, const std::int16_t*,            \
                                      const std::uint16_t*, const float*);
SKARVEL_SHOWDOWN_NODE_VALUE(2)
SKARVEL_SHOWDOWN_NODE_VALUE(3)
SKARVEL_SHOWDOWN_NODE_VALUE(4)
SKARVEL_SHOWDOWN_NODE_VALUE(6)
SKARVEL_SHOWDOWN_NODE_VALUE(7)
SKARVEL_SHOWDOWN_NODE_VALUE(8)
#undef SKARVEL_SHOWDOWN_NODE_VALUE

#define SKARVEL_SHOWDOWN_NODE_VALUE_RAKE(N)                                                                      \
  template void ShowdownNodeValueRakeW<N>(float* const*, const float* const*, int, const std::int16_t*,        \
                                          const std::uint16_t*, const float*, const float*);
SKARVEL_SHOWDOWN_NODE_VALUE_RAKE(2)
SKARVEL_SHOWDOWN_NODE_VALUE_RAKE(3)
SKARVEL_SHOWDOWN_NODE_VALUE_RAKE(4)
#undef SKARVEL_SHOWDOWN_NODE_VALUE_RAKE

}  // namespace skarvel::eval
