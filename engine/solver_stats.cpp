/*
 * Keeps one process-wide list of progress records behind a mutex, so appending, clearing and
 * copying can come from different threads.
 */
#include "engine/solver_stats.h"

#include <mutex>

namespace skarvel::engine {

namespace {
struct StatsHistory {
  std::mutex mutex;
  std::vector<SolverStats> records;
};

StatsHistory& History() {
  static StatsHistory history;
  return history;
}
}  // namespace

void AppendStats(const SolverStats& stats) {
  StatsHistory& history = History();
  std::lock_guard lock(history.mutex);
  history.records.push_back(stats);
}

void ClearStatsHistory() {
  StatsHistory& history = History();
  std::lock_guard lock(history.mutex);
  history.records.clear();
}

std::vector<SolverStats> CopyStatsHistory() {
  StatsHistory& history = History();
  std::lock_guard lock(history.mutex);
  // The copy is finished before the lock is released, so later appends cannot disturb the caller's
  // vector.
  return history.records;
}

}  // namespace skarvel::engine
