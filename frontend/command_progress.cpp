#include "frontend/command_progress.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "engine/traverse/team_region.h"

namespace skarvel::frontend {

namespace {

// Processor time of the command thread that counts as work between two beats. A
// thread that waits in the kernel uses next to none; one that works, even on a core
// shared with many others, uses far more.
constexpr int64_t kMinWorkNanoseconds = 200'000;

constinit std::atomic<int> pauses_as_told{0};
constinit std::atomic<clockid_t> command_clock{CLOCK_PROCESS_CPUTIME_ID};

// The heartbeat thread's alone.
constinit int64_t work_at_last_call = 0;
constinit uint64_t tasks_at_last_call = 0;

int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void WatchCommandThread() {
  clockid_t clock{};
  if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) command_clock.store(clock);
}

bool CommandMovedOn() {
  const int64_t work = Nanoseconds(command_clock.load());
  const uint64_t tasks = engine::team_tasks_finished.load(std::memory_order_relaxed);
  const bool moved = work - work_at_last_call >= kMinWorkNanoseconds || tasks != tasks_at_last_call;
  work_at_last_call = work;
  tasks_at_last_call = tasks;
  return moved || pauses_as_told.load(std::memory_order_relaxed) > 0;
}

PauseAsTold::PauseAsTold() { pauses_as_told.fetch_add(1, std::memory_order_relaxed); }

PauseAsTold::~PauseAsTold() { pauses_as_told.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace skarvel::frontend
