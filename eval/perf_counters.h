#pragma once
// Usage and timing statistics of the terminal payoff evaluation, and the
// evaluator's flag word. Recorded by the batch dispatchers and the solver's
// river evaluation on many threads at once; printed by show_perf_counters.
#include <atomic>
#include <cstdint>
#include <string>
#include <x86intrin.h>

namespace skarvel::eval {

constexpr int kPerfWidths = 16;       // width tables hold widths 1..16 in both programs
constexpr int kHistogramBuckets = 17; // bucket n for n = 1..15, bucket 16 for 16 or more

// Kernel calls of one batch width.
struct WidthStat {
  std::atomic<uint64_t> cycles{0};     // time-stamp-counter ticks spent in the kernel calls
  std::atomic<uint64_t> iterations{0}; // sum of width x hand_count over the calls
};

// Evaluation method chosen by the solver for a river batch.
constexpr int kMethodNodeByNode = 0;
constexpr int kMethodBatched = 1;
// Terminal kinds of a river batch.
constexpr int kKindShowdown = 0;
constexpr int kKindFold = 1;

// Bits of eval_flags.
constexpr int32_t kEvalFlagAlt1 = 1; // alternative width-1 showdown kernel

// Process-wide state. Written and read with relaxed atomics: a change made by the
// command thread reaches the worker threads at some later call.
extern std::atomic<bool> perf_counting_enabled;
extern std::atomic<uint64_t> eval_method_counts[2];
extern std::atomic<uint64_t> batch_counts[2];
extern std::atomic<uint64_t> batch_size_histogram[2][kHistogramBuckets];
extern WidthStat showdown_width_stats[kPerfWidths];
extern WidthStat fold_width_stats[kPerfWidths];
extern std::atomic<int32_t> eval_flags;

inline bool PerfCountingEnabled() { return perf_counting_enabled.load(std::memory_order_relaxed); }
inline bool EvalFlagSet(int32_t bits) { return (eval_flags.load(std::memory_order_relaxed) & bits) != 0; }
inline uint64_t ReadCycleCounter() { return __rdtsc(); }

void SetPerfCounting(bool on);
// Solver: one call per river batch whose method it chose (0 node by node, 1 batched).
void CountEvalMethod(int method);
// Solver: one call per river batch and kind (0 showdown, 1 fold) with n >= 1 terminals of that kind.
void CountEvalBatch(int kind, int n);
// Dispatchers: adds one recorded kernel call of width 1..16 (other widths record nothing).
void RecordShowdownWidth(int width, uint64_t cycles, int hand_count);
void RecordFoldWidth(int width, uint64_t cycles, int hand_count);

void SetEvalFlagBit(int32_t bits, bool on);

// Start-up hook of the evaluator, called right after flush-to-zero is set.
void InitBatchEvaluation();

// Plain copy of the counters, read with relaxed loads (a copy taken while a solve
// runs may mix counts from slightly different moments).
struct WidthCounts {
  uint64_t cycles[kPerfWidths];
  uint64_t iterations[kPerfWidths];
};
struct PerfSnapshot {
  uint64_t eval_method_counts[2];
  uint64_t batch_counts[2];
  uint64_t batch_size_histogram[2][kHistogramBuckets];
  WidthCounts showdown;
  WidthCounts fold;
};
PerfSnapshot TakePerfSnapshot();

// Appends the counter report (without its end line) to out.
void PrintPerfCounters(std::string& out);
void FormatPerfReport(const PerfSnapshot& counters, std::string& out);
// Appends the four-row table of one width table to out.
void PrintWidthTable(std::string& out, const WidthCounts& table);

// Times one kernel call in a batch dispatcher: decides once, at construction, whether
// to record (counting on); Start() reads the time-stamp counter right before the kernel
// call and Stop*() right after it returns. Without recording both do nothing.
class WidthCallTimer {
 public:
  WidthCallTimer() : recording_(PerfCountingEnabled()) {}
  bool recording() const { return recording_; }
  void Start() {
    if (recording_) start_ = ReadCycleCounter();
  }
  void StopShowdown(int width, int hand_count) {
    if (recording_) RecordShowdownWidth(width, ReadCycleCounter() - start_, hand_count);
  }
  void StopFold(int width, int hand_count) {
    if (recording_) RecordFoldWidth(width, ReadCycleCounter() - start_, hand_count);
  }

 private:
  bool recording_;
  uint64_t start_ = 0;
};

}  // namespace skarvel::eval
