// The argument record of the batched river payoff kernels and the limits their
// stack scratch is sized for.
#pragma once

#include <cstdint>

#include "cards/run_records.h"

namespace skarvel::eval {

// Widest batch of terminal nodes one kernel call evaluates in this program.
inline constexpr int kMaxBatchWidth = SKARVEL_AVX512 ? 16 : 8;
// Widest batch any kernel template is written for (a portable 16-lane build exists
// for tests of the AVX2 program; its dispatchers never reach it).
inline constexpr int kMaxKernelWidth = 16;

inline constexpr int kMaxRiverHands = cards::kMaxRiverHands;
inline constexpr int kMaxRiverRuns = cards::kMaxRiverRuns;
// Runs longer than this have a mask that only says whether the run has reach.
inline constexpr int kShortRunLimit = cards::kMaxShortRunLength;

// One kernel call over N lanes (terminal nodes) of one river hand list. Lane k holds
// the opponent's reach per hand on entry and the traverser's payoff on return.
template <int N>
struct KernelBatchArgs {
  float pot[N];   // stakes (fold kernels: already reduced for rake)
  float rake[N];  // rake fractions, showdown rake kernels only
  float** lanes;
  const std::int16_t* run_lengths;   // strength runs, weakest first (showdown only)
  const std::uint8_t* card_offsets;  // two bytes per hand, each 4 x a card number
  const std::uint16_t* run_masks;    // one per run (showdown only)
  std::int32_t hand_count;
};

}  // namespace skarvel::eval
