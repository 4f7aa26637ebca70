/*
 * Defines the engine's settings as relaxed atomics with their starting values, some shared
 * directly through the header and some behind setters and getters that store what they are given.
 * SolverThreadsInForce applies the thread setting to the calling thread's OpenMP count for a
 * scope.
 */
#include "engine/settings.h"

#include <omp.h>

namespace skarvel::engine {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

constinit std::atomic<int> solver_threads{0};  // 0: not set, use the OpenMP maximum
constinit std::atomic<int> progress_interval{kDefaultProgressInterval};
constinit std::atomic<double> absolute_accuracy_target{0.0};
constinit std::atomic<double> relative_accuracy_target{0.0};
constinit std::atomic<double> recalc_targets[3] = {};
}  // namespace

constinit std::atomic<int> simd_level{kMaxSimdLevel};
constinit std::atomic<int> eval_mode{kDefaultEvalMode};
constinit std::atomic<int> eval_cap{kDefaultEvalCap};
constinit std::atomic<bool> avx512_enabled{SKARVEL_AVX512 != 0};
constinit std::atomic<bool> river_strategy_enabled{true};
constinit std::atomic<int> numa_mode{kNumaOff};
constinit std::atomic<bool> ui_notifications_enabled{false};
constinit std::atomic<bool> progress_bar_enabled{false};
constinit std::atomic<double> precision_setting{0.0};
constinit std::atomic<bool> adaptive_precision{true};
constinit std::atomic<int> prefetch_mode{kDefaultPrefetchMode};

void SetSolverThreads(int count) { solver_threads.store(count, kRelaxed); }

// The old count is saved before the new one is set, or the destructor would have nothing to
// restore. With no count set, GetSolverThreads returns that same old value and nothing changes.
SolverThreadsInForce::SolverThreadsInForce() : enclosing_(omp_get_max_threads()) {
  omp_set_num_threads(GetSolverThreads());
}

SolverThreadsInForce::~SolverThreadsInForce() { omp_set_num_threads(enclosing_); }

// A count below 1 falls back to the calling thread's OpenMP maximum, which inside a
// SolverThreadsInForce scope is the count that scope put in force.
int GetSolverThreads() {
  int count = solver_threads.load(kRelaxed);
  return count >= 1 ? count : omp_get_max_threads();
}

void SetProgressInterval(int iterations) { progress_interval.store(iterations, kRelaxed); }
int ProgressInterval() { return progress_interval.load(kRelaxed); }

void SetAccuracyTargets(double absolute, double relative) {
  absolute_accuracy_target.store(absolute, kRelaxed);
  relative_accuracy_target.store(relative, kRelaxed);
}
double AbsoluteAccuracyTarget() { return absolute_accuracy_target.load(kRelaxed); }
double RelativeAccuracyTarget() { return relative_accuracy_target.load(kRelaxed); }

void SetRecalcTargets(double flop, double turn, double river) {
  recalc_targets[0].store(flop, kRelaxed);
  recalc_targets[1].store(turn, kRelaxed);
  recalc_targets[2].store(river, kRelaxed);
}

// Streets count from 1 and the array from 0, so the turn, 2, reads entry 1.
double RecalcTarget(int street) {
  if (street < 1 || street > 3) return 0.0;
  return recalc_targets[street - 1].load(kRelaxed);
}

}  // namespace skarvel::engine
