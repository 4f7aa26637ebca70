/*
 * Gathers pass timings in one shared record under a mutex. Passes and parallel regions add to it,
 * and TakePassProfile hands it over and clears it in one locked step, so no addition is lost in
 * between.
 */
#include "engine/pass_profile.h"

#include <time.h>

#include <mutex>

namespace skarvel::engine {

namespace {

std::mutex profile_mutex;
PassProfile profile;

}  // namespace

double PassProfile::OutsideWorkPerPass() const {
  if (passes == 0) return 0;
  // With 2 passes, 10 seconds of passes and 8 of work share, this gives 1 second per pass.
  return (pass_seconds - work_share_seconds) / static_cast<double>(passes);
}

PassProfile TakePassProfile() {
  std::lock_guard lock(profile_mutex);
  PassProfile taken = profile;
  profile = PassProfile{};
  return taken;
}

double ThreadCpuSeconds() {
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + 1e-9 * static_cast<double>(time.tv_nsec);
}

void AddPassSeconds(double seconds, double cpu_seconds) {
  std::lock_guard lock(profile_mutex);
  profile.passes += 1;
  profile.pass_seconds += seconds;
  profile.serial_cpu_seconds += cpu_seconds;
}

void AddParallelRegion(double wall_seconds, int team_size, double work_seconds, int64_t tasks,
                       double first_thread_cpu_seconds) {
  std::lock_guard lock(profile_mutex);
  // AddPassSeconds adds the pass's whole processor time, so the region's part is taken off here.
  // The sum can be negative while a pass has reported regions but not yet itself.
  profile.serial_cpu_seconds -= first_thread_cpu_seconds;
  profile.parallel_seconds += wall_seconds;
  profile.team_seconds += wall_seconds * team_size;
  profile.work_seconds += work_seconds;
  if (team_size > 0) profile.work_share_seconds += work_seconds / team_size;
  profile.tasks += tasks;
}

}  // namespace skarvel::engine
