/*
 * Starts from the default schedule and overrides it by root street, river mode and storage level,
 * three independent tests that can all apply at once.
 */
#include "engine/compression_pair.h"

#include <limits>

namespace skarvel::engine {


SolverSchedule ScheduleFor(int32_t root_street, CompressionPair pair) {
  SolverSchedule schedule;
  if (root_street == 3) {
    schedule.average_alpha = 4.0;
    schedule.average_weight_cap = std::numeric_limits<double>::max();
  }
  if (pair.river_mode == 3) schedule.iteration_cap = 2200;
  if (pair.level == 2) schedule.river_threshold = 30;
  return schedule;
}

}  // namespace skarvel::engine
