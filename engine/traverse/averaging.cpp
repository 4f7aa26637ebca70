/*
 * Turns the tree's iteration count and averaging schedule into the weights of strategy sums and
 * split reach.
 */
#include "engine/traverse/averaging.h"

#include <algorithm>
#include <cmath>


namespace skarvel::engine {

double AverageWeight(const GameTree& tree, int t) {
  // With a delay of 100, iteration 130 gives 30.
  const int past = std::max(t - tree.averaging_delay, 0);
  return std::min(std::pow(static_cast<double>(past), tree.schedule.average_alpha), tree.schedule.average_weight_cap);
}

bool AveragingBegun(const GameTree& tree) {
  if (tree.average_mode == 0) return false;
  return tree.average_mode != 1 || tree.iterations > tree.averaging_delay;
}

double StrategySumWeight(const GameTree& tree) {
  return tree.average_mode == 1 ? AverageWeight(tree, tree.iterations) : 1.0;
}

double SplitReachWeight(const GameTree& tree) {
  // The added 1 makes iteration 0 weigh 1.
  return std::pow(static_cast<double>(tree.iterations + 1), tree.schedule.average_alpha);
}

}  // namespace skarvel::engine
