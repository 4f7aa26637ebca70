// Payoffs of terminal nodes evaluated one at a time: fold terminals on any board
// (flop and turn lists included) and, on a river board, the showdown and the fold
// child of one decision in a single pass. Every evaluator computes, for each
// traverser hand i, a payoff against the opponent's reach over the same hand list,
// with card removal (an opponent hand sharing a card with hand i never meets it,
// hand i's own combination never counts). Card pairs are two plain card numbers per
// hand (read as one little-endian 16-bit word by the showdown evaluators). Outputs
// are distinct from every reach array of the call. The showdown evaluators read the
// run masks of the calling thread (ThreadRunMasks), which must follow the run-mask
// contract for the reach they evaluate; they serve river lists of at most 1081 hands.
#pragma once

#include <cstdint>

namespace skarvel::eval {

// out[i] = payoff x the reach of the hands sharing no card with hand i (hands with
// reach above zero count). Zeros when opp_reach is null or the total |payoff x reach|
// is at most FLT_MIN. Any hand count.
void FoldNodeValue(float* out, const float* opp_reach, int hand_count, const std::uint8_t* card_pairs, float payoff);
// As FoldNodeValue, a positive payoff first becoming payoff - 2 x rake x payoff.
void FoldNodeValueRake(float* out, const float* opp_reach, int hand_count, const std::uint8_t* card_pairs,
                       float payoff, float rake);

// From one reach: out_showdown[i] = stake x (weaker - stronger card-disjoint reach)
// and out_fold[i] = fold_payoff x (card-disjoint reach). A hand that the masks leave
// out counts as zero reach in both; in runs of more than 16 hands, hands with reach
// above zero are taken. Zeros when opp_reach is null or the taken reach totals at
// most FLT_MIN.
void ShowdownAndFoldValue(float* out_showdown, float* out_fold, const float* opp_reach, int hand_count,
                          const std::int16_t* run_lengths, const std::uint16_t* card_pairs, float stake,
                          float fold_payoff);
// The showdown output from reach_a and the fold output from reach_b, either of which
// may be null (zero reach). Only runs whose mask is non-zero are read, every hand of
// them; hands with reach above zero count. Zeros when both are null or both totals
// (scaled by stake and fold_payoff) are at most FLT_MIN.
void ShowdownAndFoldValueDual(float* out_showdown, float* out_fold, const float* reach_a, const float* reach_b,
                              int hand_count, const std::int16_t* run_lengths, float stake, float fold_payoff,
                              const std::uint16_t* card_pairs);

}  // namespace skarvel::eval
