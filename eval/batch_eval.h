// Batched river terminal evaluation: the entry the solver calls with up to
// kMaxBatchWidth showdown or fold terminals of one river board at once, one lane per
// terminal, and the per-width wrappers that pack a kernel call.
//
// Inputs shared by every lane: the board's hand list in strength order (weakest
// first), its run lengths (at most 136 runs adding up to hand_count, at most 1081
// hands), two card bytes per hand (4 x the card number), and for showdowns one run
// mask per run: for a run of at most 16 hands bit i takes the run's hand i (a clear
// bit counts as zero reach, a bit past the run's end is ignored); for a longer run the
// mask only says whether the run has reach, and then every hand with non-zero reach
// in some lane is taken. Each lane holds the opponent's reach per hand on entry and
// the traverser's payoff per hand on return.
#pragma once

#include <cstdint>

#include "eval/kernel_args.h"

namespace skarvel::eval {

// Showdown payoffs of `width` terminals: lane k becomes pots[k] x (weaker - stronger
// card-disjoint reach) without rakes, and pots[k] x ((1 - 2r) weaker - r tied -
// stronger) with r = rakes[k]. Exactly `width` pots and rakes are read. A width above
// kMaxBatchWidth is evaluated in slices of at most kMaxBatchWidth lanes; a width below
// 1 does nothing. With performance counting on, each kernel call adds its cycles and
// width x hand_count to the showdown table of its width.
void EvaluateShowdownBatch(int width, float** lanes, int hand_count, const std::int16_t* run_lengths,
                           const std::uint8_t* card_offsets, const float* pots, const float* rakes,
                           const std::uint16_t* run_masks);

// Fold payoffs of `width` terminals: lane k becomes p x (card-disjoint reach), p being
// pots[k], first multiplied by (1 - 2 rakes[k]) when rakes are given and pots[k] > 0.
// Widths and counting as EvaluateShowdownBatch, into the fold table.
void EvaluateFoldBatch(int width, float** lanes, int hand_count, const std::uint8_t* card_offsets,
                       const float* pots, const float* rakes);

// The per-width wrappers ShowdownBatchW1 .. and FoldBatchW1 ..: build the kernel's
// argument record and call the kernel of width N (the rake kernel when rakes are
// given; at width 1 without rake the alternative kernel when the eval flag "alt1" is
// set). Defined for N = 1 .. kMaxBatchWidth.
template <int N>
void ShowdownBatchW(float** lanes, int hand_count, const std::int16_t* run_lengths, const std::uint8_t* card_offsets,
                    const float* pots, const float* rakes, const std::uint16_t* run_masks);
template <int N>
void FoldBatchW(float** lanes, int hand_count, const std::uint8_t* card_offsets, const float* pots,
                const float* rakes);

}  // namespace skarvel::eval
