// The solver's parallel regions: how many threads each one starts, and what each
// one reports about where its time went.
//
// The thread count the user set is the ceiling of every region. Below it, regions
// start fewer threads when the machine does not run them: a region's end waits for
// every thread of its team, also for one that the operating system starts only after
// the region's work is done because other processes hold the processors (several
// solves at once, builds). When a region finds such threads, later regions start
// that many fewer; after a run of regions without them, one more again, waiting twice
// as long after each try that failed. The team size never changes results.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace skarvel::engine {

// Tasks that the regions' threads have finished, for a watcher that tells work that
// moves on from a thread that waits (any thread of a region adds to it).
inline constinit std::atomic<uint64_t> team_tasks_finished{0};

// One thread's part of a region. Each on a cache line of its own: the threads write
// theirs after every task.
class alignas(64) TeamThread {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs one task and counts its time as work.
  template <typename Task>
  void Work(Task&& task) {
    const Clock::time_point begin = Clock::now();
    task();
    finished_ = Clock::now();
    busy_ += finished_ - begin;
    worked_ = true;
    team_tasks_finished.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  friend void RunTeam(int team, int64_t tasks, const std::function<void(TeamThread&)>& body);
  Clock::time_point arrived_{};
  Clock::time_point finished_{};
  Clock::duration busy_{};
  bool worked_ = false;
};

// Tasks 0 .. count - 1 shared out on the threads of a region so that, while the team
// keeps its size, each task runs on the thread that ran it in the last region, where
// what it touched then may still be in that processor's caches: thread k of n takes
// the k-th of n equal runs of consecutive tasks, in order, then helps the others with
// what they have not taken yet.
class TaskLists {
 public:
  // team: the threads the region is meant to have; when fewer start, the others take
  // the runs of the missing ones.
  TaskLists(int team, int count) : cursors_(static_cast<size_t>(team > 1 ? team : 1)), count_(count) {}

  // Runs task(i) for each task the calling thread takes; on every thread of the region.
  template <typename Task>
  void Run(Task&& task) {
    const int size = static_cast<int>(cursors_.size());
    const int me = omp_get_thread_num() % size;
    for (int k = 0; k < size; ++k) {
      const int run = (me + k) % size;
      const int first = static_cast<int>(static_cast<int64_t>(count_) * run / size);
      const int end = static_cast<int>(static_cast<int64_t>(count_) * (run + 1) / size);
      std::atomic<int>& taken = cursors_[static_cast<size_t>(run)].taken;
      for (int i = first + taken.fetch_add(1); i < end; i = first + taken.fetch_add(1)) task(i);
    }
  }

 private:
  struct alignas(64) Cursor {
    std::atomic<int> taken{0};
  };
  std::vector<Cursor> cursors_;
  int count_;
};

// Runs body on every thread of a team of at most `team` threads (TeamSize caps it),
// and records the region in the pass profile and for the team limit. body must not
// throw. tasks: the number of tasks the region runs, for the profile.
void RunTeam(int team, int64_t tasks, const std::function<void(TeamThread&)>& body);

// The threads the next region may start: min(wanted, the current limit), at least 1.
int TeamSize(int wanted);

// The current limit (the ceiling when no region found late threads), and resetting
// it to the ceiling; for tests and the benchmark.
int TeamLimit();
void ResetTeamLimit();

// The limit's reaction to one region, apart from running one: the team it ran with,
// its wall time, how long its end waited after its work was done and the threads
// that arrived only after that; now: when it ended.
void ObserveRegion(int team, std::chrono::nanoseconds wall, std::chrono::nanoseconds stall, int late_threads,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace skarvel::engine
