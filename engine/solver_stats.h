// The solver's progress history: one record per progress check of the current run.
#pragma once

#include <cstdint>
#include <vector>

namespace skarvel::engine {

struct SolverStats {
  int32_t iteration = 0;  // the iteration count after the measured iteration
  double seconds = 0;     // wall time of the run
  double value[2] = {0, 0};          // V0, V1, without the half pot
  double best_response[2] = {0, 0};  // BR0, BR1, without the half pot
  double exploitability = 0;
};

// All three take the statistics mutex.
void AppendStats(const SolverStats& stats);
void ClearStatsHistory();
std::vector<SolverStats> CopyStatsHistory();

}  // namespace skarvel::engine
