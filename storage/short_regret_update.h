// Arithmetic on 16-bit regret rows: n unsigned values per action, one per hand, in units of a
// scale s. A difference d moves a value by g(|d|) = trunc((sqrt(x) * s^0.75) * sqrt(sqrt(x))),
// about floor((|d| * s)^0.75), up when d >= 1/s and down when d <= -1/s; values stay within
// 0..65535 (an increase saturates, a decrease stops at 0).
//
// Run lists are the equal-strength runs of a river board (int16 lengths, weakest first): hands of
// one run share their regrets. A run list with a negative length, or whose lengths sum past n, is
// refused: the kernel returns false and changes nothing.
#pragma once

#include <cstdint>
#include <span>

namespace skarvel::storage {

using RunLengths = std::span<const int16_t>;

// Whether every length is >= 0 and the lengths sum to at most n.
bool RunsFit(RunLengths runs, int32_t n);

// Companded update of one row: d[k] = action[k] - node[k] (a null vector stands for zeros), skipping hands
// whose lock byte is non-zero; then, with runs, AverageEqualStrengthRuns with the same mask.
bool UpdateU16RegretsMasked(uint16_t* row, const float* node_values, const float* action_values, int32_t n,
                            RunLengths runs, const uint8_t* lock_mask, float scale);

// Replaces each run by the truncated integer mean of its unlocked hands; locked hands keep their
// values and do not enter the mean (lock mask null: no hand is locked).
bool AverageEqualStrengthRuns(uint16_t* row, int32_t n, RunLengths runs, const uint8_t* lock_mask);

// Current strategy (regret matching, default where the row sum is 0), node value
// V = sum of strategy x action value into node_values, and the companded update of every row by
// action value - V, in one pass; then the runs of every row, in action order. No lock mask.
bool FusedRegretUpdate2(uint16_t* const rows[2], float* node_values, const float* const action_values[2],
                        int32_t n, RunLengths runs, const float* default_strategy, float scale);
bool FusedRegretUpdate3(uint16_t* const rows[3], float* node_values, const float* const action_values[3],
                        int32_t n, RunLengths runs, const float* default_strategy, float scale);

}  // namespace skarvel::storage
