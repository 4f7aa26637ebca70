#include "engine/solver_thread.h"

#include <omp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/compression_pair.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/solver_pass.h"
#include "engine/solver_stats.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/averaging.h"

namespace skarvel::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Run registration, guarded by the wait mutex.
struct RunState {
  std::mutex wait_mutex;
  std::condition_variable solver_done;
  bool registered = false;
  // The thread of the last non-blocking run, until the next start or wait joins it.
  std::thread* thread = nullptr;
};

RunState& State() {
  static RunState* state = new RunState();  // outlives a solver thread still ending at exit
  return *state;
}

constinit std::atomic<bool> stop_requested{false};
constinit std::atomic<double> solver_cpu_seconds{0.0};
// The stop test of the run; written by the start before the loop begins.
constinit int go_limit = 0;
constinit bool go_steps = false;

constexpr int kDecisionNodesForLongDelay = 1000;

int64_t WholeMilliseconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

int ChooseAveragingDelay(const GameTree& tree) {
  int delay = kDefaultAveragingDelay;
  const double relative = RelativeAccuracyTarget();
  if (AbsoluteAccuracyTarget() > 0 && tree.node_counts[kDecisionNode] >= kDecisionNodesForLongDelay) {
    if (relative <= 0.0015001)
      delay = 360;
    else if (relative <= 0.0025001)
      delay = 260;
  }
  return delay;
}

namespace {

struct RunOutcome {
  bool allocated = false;
  bool failed = false;
  std::string error;
};

// A line of the run's start or end. A failure to print it (an allocation failure,
// a notice the client cannot take) must not keep the run from starting or ending
// cleanly: waiters would wait forever.
void PrintRunLine(const std::string& text, bool erase_bar) noexcept {
  try {
    if (erase_bar) DrawProgressBar(-1, false, ProgressInterval());
    LogAndNotify(text);
  } catch (...) {
  }
}

// The stop line and the wake-up of waiters, in one step under the wait mutex.
void EndRun(const std::string& reason, bool threaded) {
  RunState& state = State();
  std::lock_guard lock(state.wait_mutex);
  stop_requested.store(false);
  if (threaded) state.registered = false;
  PrintRunLine("SOLVER: stopped (" + reason + ")\n", true);
  state.solver_done.notify_all();
}

// Iterations until a stop condition holds; the reason.
std::string RunIterations(GameTree& tree) {
  // In 64 bits: a step count near INT32_MAX after earlier runs must not wrap around.
  const int64_t step_target = int64_t{tree.iterations} + go_limit;
  const Clock::time_point start = Clock::now();
  const double start_cpu = UserCpuSeconds();
  solver_cpu_seconds.store(0.0);
  int64_t gap_ms = 0;
  Clock::time_point last_report = start;
  if (stop_requested.load()) return "requested";
  for (;;) {
    if (tree.iterations >= tree.schedule.iteration_cap) return "requested";
    omp_set_num_threads(GetSolverThreads());
    RunIteration(tree);
    const int n = tree.iterations;
    if (ui_notifications_enabled.load(std::memory_order_relaxed)) LogLine("#iterations " + std::to_string(n) + "\n");

    const int interval = ProgressInterval();
    const Clock::time_point now = Clock::now();
    if (n % interval == 0 && WholeMilliseconds(now - last_report) >= gap_ms) {
      gap_ms = n < 4 * interval ? 250 : 500;
      const PassResult ip = RunPass(tree, 1, kBestResponsePass);
      const PassResult oop = RunPass(tree, 0, kBestResponsePass);
      SolverStats stats;
      stats.iteration = n;
      stats.seconds = static_cast<double>(WholeMilliseconds(now - start)) * 0.001;
      stats.value[0] = oop.value;
      stats.value[1] = ip.value;
      stats.best_response[0] = oop.best_response;
      stats.best_response[1] = ip.best_response;
      stats.exploitability = Exploitability(oop, ip);
      AppendStats(stats);
      solver_cpu_seconds.store(UserCpuSeconds() - start_cpu);
      DrawProgressBar(-1, false, interval);
      ReportNewProgress();
      if (stats.exploitability <= AbsoluteAccuracyTarget()) return "required accuracy reached";
      last_report = now;
    }
    if (go_steps) {
      if (n >= step_target) return "required number of steps done";
    } else if (go_limit > 0 && WholeMilliseconds(Clock::now() - start) / 1000 >= go_limit) {
      return "timeout reached";
    }
    if (stop_requested.load()) return "requested";
  }
}

// The body of a run. Sets `started` once the storage is allocated (or cannot be).
// An error inside the run ends it like a stop, with the reason "error".
RunOutcome SolverLoop(std::promise<bool>& started, bool threaded) {
  // A blocking go runs here on the command thread, whose own count must come back.
  const SolverThreadsInForce threads;
  RunOutcome outcome;
  GameTree& tree = *game_tree;
  try {
    outcome.allocated = EnsureStorageAllocated(tree);
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  // The start line comes before `go` can print its ok line.
  if (outcome.allocated) PrintRunLine("SOLVER: started\n", false);
  started.set_value(outcome.allocated);
  if (!outcome.allocated) return outcome;

  std::string reason;
  try {
    reason = RunIterations(tree);
  } catch (const std::exception& error) {
    outcome.failed = true;
    outcome.error = error.what();
  } catch (...) {
    outcome.failed = true;
    outcome.error = "unknown error";
  }
  if (outcome.failed) {
    reason = "error";
    if (threaded) PrintRunLine("ERROR: go " + outcome.error + "\n", false);
  }
  EndRun(reason, threaded);
  return outcome;
}

// The thread of the last run, once it has passed its end step (it only returns
// after that): joined, so that no thread outlives its run for long.
void JoinFinishedThread(RunState& state) {
  if (state.thread == nullptr || state.registered) return;
  state.thread->join();
  delete state.thread;
  state.thread = nullptr;
}

void SolverThreadBody(std::shared_ptr<std::promise<bool>> started) {
  try {
    SolverLoop(*started, true);
  } catch (...) {
    // Only the output of the end step can throw here; the run is over either way.
    RunState& state = State();
    std::lock_guard lock(state.wait_mutex);
    state.registered = false;
    state.solver_done.notify_all();
  }
}

}  // namespace

StartResult StartSolver(int limit, bool steps, bool block, std::string* error) {
  RunState& state = State();
  std::unique_lock lock(state.wait_mutex);
  if (state.registered || game_tree == nullptr || (game_tree->flags & kIncompleteTree)) return StartResult::kRefused;
  JoinFinishedThread(state);
  GameTree& tree = *game_tree;
  go_limit = limit;
  go_steps = steps;
  ClearStatsHistory();
  if (tree.iterations <= 0) {
    tree.averaging_delay = ChooseAveragingDelay(tree);
    Diagnostic("[avg delay " + std::to_string(tree.averaging_delay) + "]\n");
  }
  if (IsWorker()) return EnsureStorageAllocated(tree) ? StartResult::kStarted : StartResult::kOutOfMemory;

  auto started = std::make_shared<std::promise<bool>>();
  std::future<bool> allocated = started->get_future();
  if (block) {
    lock.unlock();
    const RunOutcome outcome = SolverLoop(*started, false);
    if (!outcome.allocated) return StartResult::kOutOfMemory;
    if (outcome.failed) {
      if (error != nullptr) *error = outcome.error;
      return StartResult::kFailed;
    }
    return StartResult::kStarted;
  }
  state.registered = true;
  try {
    state.thread = new std::thread(SolverThreadBody, started);
  } catch (...) {
    state.registered = false;  // no run: nothing would ever clear it
    throw;
  }
  lock.unlock();
  if (allocated.get()) return StartResult::kStarted;
  state.thread->join();
  lock.lock();
  delete state.thread;
  state.thread = nullptr;
  state.registered = false;
  return StartResult::kOutOfMemory;
}

void WaitSolverEnd() {
  RunState& state = State();
  std::unique_lock lock(state.wait_mutex);
  state.solver_done.wait(lock, [&] { return !state.registered; });
  JoinFinishedThread(state);
}

bool TreeIsComplete() { return game_tree != nullptr && !(game_tree->flags & kIncompleteTree); }

double SolverCpuSeconds() { return solver_cpu_seconds.load(); }
void SetSolverCpuSeconds(double seconds) { solver_cpu_seconds.store(seconds); }

double UserCpuSeconds() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

bool SolverIsRunning() {
  RunState& state = State();
  std::lock_guard lock(state.wait_mutex);
  return state.registered;
}

void RequestSolverStop() {
  RunState& state = State();
  std::lock_guard lock(state.wait_mutex);
  if (state.registered) stop_requested.store(true);
}

void SetSolverRegistered(bool registered) {
  RunState& state = State();
  std::lock_guard lock(state.wait_mutex);
  state.registered = registered;
  if (!registered) state.solver_done.notify_all();
}

bool SolverStopRequested() { return stop_requested.load(); }
void ClearSolverStopRequest() { stop_requested.store(false); }

}  // namespace skarvel::engine
