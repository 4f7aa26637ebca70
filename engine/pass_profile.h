// Where the wall time of the solver's passes goes, for the solver benchmark: the
// passes' wall time, the wall time of their parallel phase, and the time the team's
// threads spent inside subgame work. Kept at every pass (a few clock reads per pass
// and per task); read and reset by the benchmark between passes.
#pragma once

#include <cstdint>

namespace skarvel::engine {

struct PassProfile {
  int64_t passes = 0;
  int64_t tasks = 0;            // subgame tasks run in phase 1
  double pass_seconds = 0;      // wall time of the passes
  double parallel_seconds = 0;  // wall time of their phase 1 (and of parallel river roots)
  double team_seconds = 0;      // that wall time times the team size
  double work_seconds = 0;      // thread time inside the tasks, summed over the threads
  double work_share_seconds = 0;  // per region, that thread time divided by the team size
  // Processor time of the passes' thread outside their parallel regions (unlike the
  // wall times, not lengthened while other processes hold the processor).
  double serial_cpu_seconds = 0;

  // Wall time per pass outside the subgame work: the pass thread's own phases and the
  // team's start, end, waiting and imbalance.
  double OutsideWorkPerPass() const;
};

// Returns the profile gathered since the last call and starts a new one. Call it
// between passes.
PassProfile TakePassProfile();

// Processor time of the calling thread.
double ThreadCpuSeconds();

// For the pass and the schedulers: a pass's wall and processor time; a region's wall
// time, team, task time and the processor time its first thread spent in it.
void AddPassSeconds(double seconds, double cpu_seconds);
void AddParallelRegion(double wall_seconds, int team_size, double work_seconds, int64_t tasks,
                       double first_thread_cpu_seconds);

}  // namespace skarvel::engine
