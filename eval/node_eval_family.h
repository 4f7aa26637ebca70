// The rest of the single-node evaluator family, beside the routines the solver calls
// (single_node_eval.h): fold evaluators for two to four nodes, showdown evaluators for
// one to eight nodes with separate output arrays, with and without rake, and a dense
// matrix evaluator. Each lane k has its own reach array (null reads as zeros) and
// output array; stakes, payoffs and rakes are read for the first N lanes only. Card
// pairs are plain card numbers; the showdown members read the calling thread's run
// masks (ThreadRunMasks) and serve river lists of at most 1081 hands.
#pragma once

#include <cstdint>

namespace skarvel::eval {

// outs[k][i] = payoffs[k] x (the reach of lane k over the hands sharing no card with
// hand i), every hand counted; zeros when every lane's payoff-scaled total is below
// FLT_MIN in magnitude. N = 2, 3, 4.
template <int N>
void FoldNodeValueW(float* const* outs, const float* const* reaches, int hand_count, const std::uint8_t* card_pairs,
                    const float* payoffs);
// As FoldNodeValueW, each positive payoff first multiplied by (1 - 2 x rakes[k]).
template <int N>
void FoldNodeValueRakeW(float* const* outs, const float* const* reaches, int hand_count,
                        const std::uint8_t* card_pairs, const float* payoffs, const float* rakes);

// stake x (W - L) per hand, as the width-1 batch kernel without rake; zeros when the
// reach is null or the stake-scaled taken reach totals at most FLT_MIN.
void ShowdownNodeValueW1(float* out, const float* reach, int hand_count, const std::int16_t* run_lengths,
                         const std::uint16_t* card_pairs, float stake);
// N lanes (2, 3, 4, 6, 7, 8); zeros when every lane's total is below FLT_MIN in
// magnitude.
template <int N>
void ShowdownNodeValueW(float* const* outs, const float* const* reaches, int hand_count,
                        const std::int16_t* run_lengths, const std::uint16_t* card_pairs, const float* stakes);

// stake x ((1 - 2r) W - r T - L) per hand (no zero test).
void ShowdownNodeValueRakeW1(float* out, const float* reach, int hand_count, const std::int16_t* run_lengths,
                             const std::uint16_t* card_pairs, float stake, float rake);
// N lanes (2, 3, 4).
template <int N>
void ShowdownNodeValueRakeW(float* const* outs, const float* const* reaches, int hand_count,
                            const std::int16_t* run_lengths, const std::uint16_t* card_pairs, const float* stakes,
                            const float* rakes);

// out[i] = scale x sum_j matrix[i x n + j] x reach[j] over a row-major n x n matrix;
// zeros when reach is null.
void DensePayoffValue(float* out, const float* reach, int n, const float* matrix, float scale);

}  // namespace skarvel::eval
