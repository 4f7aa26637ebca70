#pragma once
// Settings the solver engine reads, set by the front end's settings commands.
// The command thread writes them while the solver may run; the solver reads them
// at its own moments (between iterations or passes), so all are relaxed atomics.
#include <atomic>
#include <cstdint>

namespace skarvel::engine {

// Largest batch width of the river terminal evaluation this program has kernels for.
inline constexpr int kMaxSimdLevel = SKARVEL_AVX512 ? 16 : 8;
// Largest thread count set_threads accepts: far above any machine, low enough that
// the thread runtime can start that many.
inline constexpr int kMaxSolverThreads = 1024;

inline constexpr int kDefaultProgressInterval = 25;
inline constexpr int kDefaultEvalMode = 3;
inline constexpr int kMaxEvalMode = 3;
inline constexpr int kDefaultEvalCap = 72;
inline constexpr int kMaxEvalCap = 4096;
inline constexpr int kDefaultPrefetchMode = 2;
inline constexpr int kMaxPrefetchMode = 2;
inline constexpr double kMaxPrecisionExponent = 2.0;

enum NumaMode : int { kNumaOff = 0, kNumaOn = 1, kNumaFake = 2 };

// Batch width requested by set_simd_level (1..16).
extern std::atomic<int> simd_level;
// How the river batch evaluator chooses between its two methods (0..3), and its cap.
extern std::atomic<int> eval_mode;
extern std::atomic<int> eval_cap;
// The requested multiply-add loop; read it through Avx512LoopEnabled().
extern std::atomic<bool> avx512_enabled;
extern std::atomic<bool> river_strategy_enabled;
extern std::atomic<int> numa_mode;
extern std::atomic<bool> ui_notifications_enabled;
extern std::atomic<bool> progress_bar_enabled;
// Exponent g of the 16-bit storage scale 2^g x 125 / largest bet amount (-2..2).
extern std::atomic<double> precision_setting;
extern std::atomic<bool> adaptive_precision;
extern std::atomic<int> prefetch_mode;

// Batch width the river evaluation uses: simd_level, capped at this program's widest kernel.
inline int EffectiveSimdLevel() {
  int level = simd_level.load(std::memory_order_relaxed);
  return level < kMaxSimdLevel ? level : kMaxSimdLevel;
}

// Whether the AVX-512 form of the multiply-add loop runs: never in the AVX2 program,
// whatever enable_avx512 was given.
inline bool Avx512LoopEnabled() {
  return SKARVEL_AVX512 != 0 && avx512_enabled.load(std::memory_order_relaxed);
}

// Thread count of the solver's parallel loops; until set, the OpenMP maximum.
void SetSolverThreads(int count);
int GetSolverThreads();

// For its life, the parallel regions of the calling thread take the solver's thread
// count; the thread's own count comes back after. A pass run on the command thread (a
// worker's, a re-solve of split subgames, a blocking go) leaves that thread's count as it was: it is
// the OpenMP maximum that an unset count and set_threads 0 read, in every session.
class SolverThreadsInForce {
 public:
  SolverThreadsInForce();
  ~SolverThreadsInForce();
  SolverThreadsInForce(const SolverThreadsInForce&) = delete;
  SolverThreadsInForce& operator=(const SolverThreadsInForce&) = delete;

 private:
  int enclosing_;
};

// Iterations between two exploitability checks and progress reports (n >= 1).
void SetProgressInterval(int iterations);
int ProgressInterval();

// Accuracy targets: the absolute exploitability at which the solver stops, and the
// same as a fraction of the pot.
void SetAccuracyTargets(double absolute, double relative);
double AbsoluteAccuracyTarget();
double RelativeAccuracyTarget();

// Absolute exploitability targets of re-solved split subgames, per street.
void SetRecalcTargets(double flop, double turn, double river);
double RecalcTarget(int street);  // 1 flop, 2 turn, 3 river; 0 for any other street

// Solver run control (engine/solver_thread.cpp). The solver thread is registered
// while it runs; a stop request is only taken while a thread is registered. All
// of these read or write the registration under the solver's wait mutex.
bool SolverIsRunning();
void RequestSolverStop();
// For the solver loop: register or unregister its thread, test and clear the request.
void SetSolverRegistered(bool registered);
bool SolverStopRequested();
void ClearSolverStopRequest();

}  // namespace skarvel::engine
