/*
 * Evaluates showdowns and folds for several lanes at once; a lane's array enters holding reach and
 * is overwritten with the result. The two entry points cut a batch into slices of at most
 * kMaxBatchWidth, look up the wrapper of that fixed width in a table and time each slice. The
 * wrapper packs its arguments into a KernelBatchArgs and calls the kernel. Pots and rakes are per
 * lane, while the run lengths, card offsets and run masks are shared by the whole batch.
 */
#include "eval/batch_eval.h"

#include <array>
#include <utility>

#include "eval/fold_kernel.h"
#include "eval/perf_counters.h"
#include "eval/showdown_kernel.h"

namespace skarvel::eval {

template <int N>
void ShowdownBatchW(float** lanes, int hand_count, const std::int16_t* run_lengths, const std::uint8_t* card_offsets,
                    const float* pots, const float* rakes, const std::uint16_t* run_masks) {
  KernelBatchArgs<N> args;
  for (int k = 0; k < N; ++k) args.pot[k] = pots[k];
  args.lanes = lanes;
  args.run_lengths = run_lengths;
  args.card_offsets = card_offsets;
  args.run_masks = run_masks;
  args.hand_count = hand_count;
  // The pointer alone picks the kernel: an array of zero rakes still takes the rake path, and at
  // width 1 the flag is then not consulted.
  if (rakes != nullptr) {
    for (int k = 0; k < N; ++k) args.rake[k] = rakes[k];
    ShowdownKernelRakeW<N>(&args);
  } else if constexpr (N == 1) {
    // Chosen again on every call: set_eval_flag may switch it between calls.
    if (EvalFlagSet(kEvalFlagAlt1))
      ShowdownKernelAlt1W1(&args);
    else
      ShowdownKernelW<1>(&args);
  } else {
    ShowdownKernelW<N>(&args);
  }
}

template <int N>
void FoldBatchW(float** lanes, int hand_count, const std::uint8_t* card_offsets, const float* pots,
                const float* rakes) {
  KernelBatchArgs<N> args;
  for (int k = 0; k < N; ++k) {
    // The rake is taken out of the pot here, so folds need no separate rake kernel: pot 50 at rake
    // 0.05 becomes 45, while pot -50 stays -50.
    args.pot[k] = pots[k];
    // The winner of a pot of 2x keeps x less the rake 2rx; a folding player loses x.
    if (rakes != nullptr && pots[k] > 0.0f) args.pot[k] = pots[k] * (1.0f - 2.0f * rakes[k]);
  }
  args.lanes = lanes;
  // Hand strength does not matter in a fold, so there are no runs to pass.
  args.run_lengths = nullptr;
  args.card_offsets = card_offsets;
  args.run_masks = nullptr;
  args.hand_count = hand_count;
  FoldKernelW<N>(&args);
}

#define SKARVEL_BATCH_WRAPPERS(N)                                                                                 \
  template void ShowdownBatchW<N>(float**, int, const std::int16_t*, const std::uint8_t*, const float*, const float*, \
                                  const std::uint16_t*);                                                            \
  template void FoldBatchW<N>(float**, int, const std::uint8_t*, const float*, const float*);
SKARVEL_BATCH_WRAPPERS(1)
SKARVEL_BATCH_WRAPPERS(2)
SKARVEL_BATCH_WRAPPERS(3)
SKARVEL_BATCH_WRAPPERS(4)
SKARVEL_BATCH_WRAPPERS(5)
SKARVEL_BATCH_WRAPPERS(6)
SKARVEL_BATCH_WRAPPERS(7)
SKARVEL_BATCH_WRAPPERS(8)
#if SKARVEL_AVX512
SKARVEL_BATCH_WRAPPERS(9)
SKARVEL_BATCH_WRAPPERS(10)
SKARVEL_BATCH_WRAPPERS(11)
SKARVEL_BATCH_WRAPPERS(12)
SKARVEL_BATCH_WRAPPERS(13)
SKARVEL_BATCH_WRAPPERS(14)
SKARVEL_BATCH_WRAPPERS(15)
SKARVEL_BATCH_WRAPPERS(16)
#endif
#undef SKARVEL_BATCH_WRAPPERS

namespace {

using ShowdownWrapper = void (*)(float**, int, const std::int16_t*, const std::uint8_t*, const float*, const float*,
                                 const std::uint16_t*);
using FoldWrapper = void (*)(float**, int, const std::uint8_t*, const float*, const float*);

template <std::size_t... I>
constexpr std::array<ShowdownWrapper, sizeof...(I)> ShowdownTable(std::index_sequence<I...>) {
  return {&ShowdownBatchW<int(I) + 1>...};
}
template <std::size_t... I>
constexpr std::array<FoldWrapper, sizeof...(I)> FoldTable(std::index_sequence<I...>) {
  return {&FoldBatchW<int(I) + 1>...};
}

// Only the widths of this program are reachable.
constexpr auto kShowdownWrappers = ShowdownTable(std::make_index_sequence<kMaxBatchWidth>());
constexpr auto kFoldWrappers = FoldTable(std::make_index_sequence<kMaxBatchWidth>());

}  // namespace

void EvaluateShowdownBatch(int width, float** lanes, int hand_count, const std::int16_t* run_lengths,
                           const std::uint8_t* card_offsets, const float* pots, const float* rakes,
                           const std::uint16_t* run_masks) {
  // A batch wider than the kernels is evaluated slice by slice: no lane may be left
  // holding its reach.
  WidthCallTimer timer;  // decides once per call whether to record
  // With a maximum of 8, width 20 runs as slices of 8, 8 and 4. Width 0 runs none, so the index
  // slice - 1 never drops below 0.
  for (int first = 0; first < width; first += kMaxBatchWidth) {
    const int slice = width - first < kMaxBatchWidth ? width - first : kMaxBatchWidth;
    timer.Start();
    // Lanes, pots and rakes advance together. Null rakes must stay null, since an offset added to
    // them would select the rake kernel.
    kShowdownWrappers[slice - 1](lanes + first, hand_count, run_lengths, card_offsets, pots + first,
                                 rakes != nullptr ? rakes + first : nullptr, run_masks);
    timer.StopShowdown(slice, hand_count);
  }
}

void EvaluateFoldBatch(int width, float** lanes, int hand_count, const std::uint8_t* card_offsets,
                       const float* pots, const float* rakes) {
  WidthCallTimer timer;
  for (int first = 0; first < width; first += kMaxBatchWidth) {
    const int slice = width - first < kMaxBatchWidth ? width - first : kMaxBatchWidth;
    timer.Start();
    // The same null rule holds here: the fold wrapper reads a rake for each positive pot once the
    // pointer is set.
    kFoldWrappers[slice - 1](lanes + first, hand_count, card_offsets, pots + first,
                             rakes != nullptr ? rakes + first : nullptr);
    timer.StopFold(slice, hand_count);
  }
}

}  // namespace skarvel::eval
