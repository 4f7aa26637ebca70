#include "engine/traverse/averaging.h"

#include <algorithm>
#include <cmath>

#include "engine/compression_pair.h"

namespace skarvel::engine {

constinit std::atomic<int> averaging_delay{kDefaultAveragingDelay};

double AverageWeight(int t) {
  const int past = std::max(t - averaging_delay.load(std::memory_order_relaxed), 0);
  return std::min(std::pow(static_cast<double>(past), solver_schedule.average_alpha),
                  solver_schedule.average_weight_cap);
}

bool AveragingBegun(const GameTree& tree) {
  if (tree.average_mode == 0) return false;
  return tree.average_mode != 1 || tree.iterations > averaging_delay.load(std::memory_order_relaxed);
}

double StrategySumWeight(const GameTree& tree) { return tree.average_mode == 1 ? AverageWeight(tree.iterations) : 1.0; }

double SplitReachWeight(const GameTree& tree) {
  return std::pow(static_cast<double>(tree.iterations + 1), solver_schedule.average_alpha);
}

}  // namespace skarvel::engine
