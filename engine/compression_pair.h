// The engine's compression pair of a tree: the storage level and the river mode,
// which choose the river storage classes, and the solver schedule that goes with
// a pair.
#pragma once

#include <atomic>
#include <cstdint>

namespace skarvel::engine {

struct CompressionPair {
  int32_t level = 0;       // river regrets: 0 16-bit, 1 fast-coded, 2 entropy-coded
  int32_t river_mode = 0;  // river strategy sums: 0 floats, 1 and 2 coded, 3 16-bit
};

// Schedule constants of a tree's solve (GameTree::schedule). Written only while no
// solver runs: as the tree is built and by every compression pair applied to it.
struct SolverSchedule {
  double average_alpha = 1.5;           // exponent of the strategy-sum weight
  double average_weight_cap = 262143.0;  // cap of that weight
  int32_t river_threshold = 0;  // up to this iteration, update passes treat river nodes apart
  int32_t iteration_cap = 9000;  // the solver stops when the iteration count reaches it
};

// The schedule of a tree whose root lies on root_street (1 flop, 2 turn, 3 river)
// under the pair: river trees weigh the average by the fourth power without a cap,
// river mode 3 stops at 2200 iterations, storage level 2 keeps river nodes apart
// for the first 30.
SolverSchedule ScheduleFor(int32_t root_street, CompressionPair pair);

}  // namespace skarvel::engine
