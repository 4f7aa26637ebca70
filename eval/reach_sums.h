// Card-removal sums in double precision over a board's hand list: the opponent reach
// that each hand can meet (the hands sharing no card with it, its own combination
// excluded), for equities, expected values and line frequencies. Hand lists are given
// as one card mask per hand; buffers without data read as zeros. Every routine reads
// and writes only inside the buffers it is given: a vector shorter than the hand list
// counts as zeros past its end.
#pragma once

#include <vector>

#include "cards/card_mask.h"
#include "eval/float_buffer.h"

namespace skarvel::eval {

// For each hand i: S_i = the reach of the hands sharing no card with hand i. Sizes
// ratio_out to values' count and weight_out to weights' count, then writes
// ratio_out[i] = values[i] / S_i (0 when S_i <= 0) and weight_out[i] = S_i x x x
// weights[i], each rounded to float. An output whose input has no data becomes a
// buffer without data of that count (zeros).
void NonConflictingReachSums(FloatBuffer* ratio_out, FloatBuffer* weight_out, const FloatBuffer* values,
                             const FloatBuffer* opp_reach, const FloatBuffer* weights,
                             const std::vector<cards::CardMask>& hands, double x);

// Sizes out to weights' count and writes out[j] = (r_j + T - S[c1] - S[c2]) x
// (weights[j] x scale): T the total reach, S[c] the reach of the hands holding card c
// (only the length of `hands` is used; card_pairs gives each hand's two cards as
// (high << 8) | low). Returns T. Without data in either input the output has none.
double WeightByUnblockedReach(FloatBuffer* out, const FloatBuffer* opp_reach, const FloatBuffer* weights,
                              const std::vector<cards::CardMask>& hands, const std::uint16_t* card_pairs,
                              double scale);

// The sum of what WeightByUnblockedReach would write, without rounding each term.
double WeightedUnblockedReachTotal(const FloatBuffer* opp_reach, const FloatBuffer* weights,
                                   const std::vector<cards::CardMask>& hands, const std::uint16_t* card_pairs,
                                   double x);

// sum_i weights[i] x values[i] / sum_i weights[i] x N_i, N_i the reach of the hands
// sharing no card with hand i; 0 for an empty list or a zero denominator.
double PairWeightedMean(const FloatBuffer* values, const FloatBuffer* weights, const FloatBuffer* opp_reach,
                        const std::vector<cards::CardMask>& hands);

}  // namespace skarvel::eval
