#include "frontend/command_progress.h"

#include <time.h>

#include <atomic>
#include <cstdint>

namespace skarvel::frontend {

namespace {

// Processor time that counts as work between two beats. A process whose command
// waits in the kernel uses next to none (its idle OpenMP threads sleep); one that
// works, even on a core shared with many others, uses far more.
constexpr int64_t kMinWorkNanoseconds = 200'000;

constinit std::atomic<int> pauses_as_told{0};
constinit int64_t work_at_last_call = 0;  // the heartbeat thread's alone

int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

bool CommandMovedOn() {
  // The process's time but the calling thread's own: the heartbeat does not count.
  const int64_t work = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  const bool worked = work - work_at_last_call >= kMinWorkNanoseconds;
  work_at_last_call = work;
  return worked || pauses_as_told.load(std::memory_order_relaxed) > 0;
}

PauseAsTold::PauseAsTold() { pauses_as_told.fetch_add(1, std::memory_order_relaxed); }

PauseAsTold::~PauseAsTold() { pauses_as_told.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace skarvel::frontend
