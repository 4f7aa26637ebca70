// The strategy-averaging schedule: the delay before strategy sums count and the
// weight of each iteration's contribution.
#pragma once

#include <atomic>

#include "engine/game_tree.h"

namespace skarvel::engine {

// min(max(t - delay, 0) ^ average_alpha, average_weight_cap), in double, by the
// tree's averaging delay and schedule.
double AverageWeight(const GameTree& tree, int t);

// Whether the tree's strategy sums count at its current iteration: average mode
// not 0, and past the delay in mode 1.
bool AveragingBegun(const GameTree& tree);

// The weight of this iteration's strategy sums: AverageWeight in mode 1, else 1.
double StrategySumWeight(const GameTree& tree);

// The weight of this iteration's reach accumulated at split roots:
// (iterations + 1) ^ average_alpha, in double, without delay or cap.
double SplitReachWeight(const GameTree& tree);

}  // namespace skarvel::engine
