/*
 * Collects evaluation statistics from many threads in process-wide atomics and turns them into a
 * text report. Counting functions add to the globals; reporting first copies them into a plain
 * snapshot, so that totals and percentages within one report come from the same figures. The
 * method and batch counters test the enable flag themselves, whereas the width recorders leave
 * that decision to their caller, such as WidthCallTimer.
 */
#include "eval/perf_counters.h"

#include <cstdarg>
#include <cstdio>

namespace skarvel::eval {

// Constant initialization gives these globals their values before any dynamic initializer runs, so
// code running at start-up can already use them.
constinit std::atomic<bool> perf_counting_enabled{false};
constinit std::atomic<uint64_t> eval_method_counts[2] = {};
constinit std::atomic<uint64_t> batch_counts[2] = {};
constinit std::atomic<uint64_t> batch_size_histogram[2][kHistogramBuckets] = {};
constinit WidthStat showdown_width_stats[kPerfWidths] = {};
constinit WidthStat fold_width_stats[kPerfWidths] = {};
constinit std::atomic<int32_t> eval_flags{0};

namespace {

// Relaxed order still loses no increment, but it sets no order between different counters, so none
// of them may be used to signal that other data is ready.
constexpr auto kRelaxed = std::memory_order_relaxed;

// vsnprintf returns the length the full text needs, not what it stored. A result of 300 therefore
// appends the 255 characters that fit, and a negative result appends nothing.
void AppendFormat(std::string& out, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length > 0) out.append(text, length < int(sizeof text) ? length : int(sizeof text) - 1);
}

// Width w uses slot w - 1. The iteration count is in lane-hands: a call of width 8 over 1000 hands
// adds 8000. The two additions are separate, so a snapshot can catch the cycles of a call without
// its iterations.
void RecordWidth(WidthStat* table, int width, uint64_t cycles, int hand_count) {
  if (width < 1 || width > kPerfWidths) return;
  WidthStat& entry = table[width - 1];
  entry.cycles.fetch_add(cycles, kRelaxed);
  entry.iterations.fetch_add(uint64_t(width) * uint64_t(int64_t(hand_count)), kRelaxed);
}

}  // namespace

void SetPerfCounting(bool on) { perf_counting_enabled.store(on, kRelaxed); }

void CountEvalMethod(int method) {
  if (!PerfCountingEnabled() || method < 0 || method > 1) return;
  eval_method_counts[method].fetch_add(1, kRelaxed);
}

// Sizes from 16 up share the last bucket, so n = 20 lands in bucket 16. Since n < 1 is turned
// away, bucket 0 stays empty and the report starts at 1.
void CountEvalBatch(int kind, int n) {
  if (!PerfCountingEnabled() || kind < 0 || kind > 1 || n < 1) return;
  batch_counts[kind].fetch_add(1, kRelaxed);
  batch_size_histogram[kind][n < 16 ? n : 16].fetch_add(1, kRelaxed);
}

void RecordShowdownWidth(int width, uint64_t cycles, int hand_count) {
  RecordWidth(showdown_width_stats, width, cycles, hand_count);
}

void RecordFoldWidth(int width, uint64_t cycles, int hand_count) {
  RecordWidth(fold_width_stats, width, cycles, hand_count);
}

// The read-modify-write operations change just the given bits, so threads switching different
// flags at once do not undo each other.
void SetEvalFlagBit(int32_t bits, bool on) {
  if (on)
    eval_flags.fetch_or(bits, kRelaxed);
  else
    eval_flags.fetch_and(~bits, kRelaxed);
}

void InitBatchEvaluation() {}

// The snapshot starts uninitialized and the loops below fill each of its fields; a field added to
// PerfSnapshot must be loaded here too.
PerfSnapshot TakePerfSnapshot() {
  PerfSnapshot snapshot;
  for (int k = 0; k < 2; ++k) {
    snapshot.eval_method_counts[k] = eval_method_counts[k].load(kRelaxed);
    snapshot.batch_counts[k] = batch_counts[k].load(kRelaxed);
    for (int i = 0; i < kHistogramBuckets; ++i)
      snapshot.batch_size_histogram[k][i] = batch_size_histogram[k][i].load(kRelaxed);
  }
  for (int i = 0; i < kPerfWidths; ++i) {
    snapshot.showdown.cycles[i] = showdown_width_stats[i].cycles.load(kRelaxed);
    snapshot.showdown.iterations[i] = showdown_width_stats[i].iterations.load(kRelaxed);
    snapshot.fold.cycles[i] = fold_width_stats[i].cycles.load(kRelaxed);
    snapshot.fold.iterations[i] = fold_width_stats[i].iterations.load(kRelaxed);
  }
  return snapshot;
}

// Widths without iterations get no column. Each row repeats the same test, which keeps the columns
// aligned and keeps a zero divisor out of the C/I row. Shares are relative to the printed widths:
// cycles of 300 and 100 print as 75.0% and 25.0%.
void PrintWidthTable(std::string& out, const WidthCounts& table) {
  uint64_t cycle_total = 0;
  uint64_t iteration_total = 0;
  AppendFormat(out, "%-12s", "Width");
  for (int i = 0; i < kPerfWidths; ++i) {
    if (table.iterations[i] == 0) continue;
    AppendFormat(out, "%8d", i + 1);
    cycle_total += table.cycles[i];
    iteration_total += table.iterations[i];
  }
  out += '\n';
  AppendFormat(out, "%-12s", "Cycles");
  for (int i = 0; i < kPerfWidths; ++i)
    if (table.iterations[i] != 0)
      AppendFormat(out, "%7.1f%%", double(table.cycles[i]) * 100.0 * (1.0 / double(cycle_total)));
  out += '\n';
  AppendFormat(out, "%-12s", "Iterations");
  for (int i = 0; i < kPerfWidths; ++i)
    if (table.iterations[i] != 0)
      AppendFormat(out, "%7.1f%%", double(table.iterations[i]) * 100.0 * (1.0 / double(iteration_total)));
  out += '\n';
  AppendFormat(out, "%-12s", "C/I");
  for (int i = 0; i < kPerfWidths; ++i)
    if (table.iterations[i] != 0) AppendFormat(out, "%8.2f", double(table.cycles[i]) / double(table.iterations[i]));
  out += '\n';
}

void PrintPerfCounters(std::string& out) { FormatPerfReport(TakePerfSnapshot(), out); }

// Usage is the batched share of the recorded method choices: 30 node by node and 10 batched print
// 25.00%.
void FormatPerfReport(const PerfSnapshot& counters, std::string& out) {
  // Before any counting the quotients are 0/0 and print as not-a-number.
  const double node_by_node = double(counters.eval_method_counts[0]);
  const double batched = double(counters.eval_method_counts[1]);
  AppendFormat(out, "Batcheval usage: %.2f%%\n \n", batched * 100.0 / (node_by_node + batched));
  AppendFormat(out, "%-12s\n", "Showdown");
  PrintWidthTable(out, counters.showdown);
  out += " \n";
  AppendFormat(out, "%-12s\n", "WWOSD");
  PrintWidthTable(out, counters.fold);
  out += " \n";

  AppendFormat(out, "%-12s", "Batch size");
  for (int i = 1; i <= 15; ++i) AppendFormat(out, "%8d", i);
  out += "     16+\n";
  const char* labels[2] = {"Showdown", "WWOSD"};
  for (int kind = 0; kind < 2; ++kind) {
    AppendFormat(out, "%-12s", labels[kind]);
    const double count = double(counters.batch_counts[kind]);
    for (int i = 1; i <= 16; ++i)
      AppendFormat(out, "%7.1f%%", double(counters.batch_size_histogram[kind][i]) * 100.0 / count);
    out += '\n';
  }
  // Bucket 16 weighs exactly 16 here, so larger batches pull the average below the true mean.
  // Three batches of 2 and one of 20 give (3 x 2 + 16) / 4 = 5.50.
  double averages[2];
  for (int kind = 0; kind < 2; ++kind) {
    double sum = 0;
    for (int i = 1; i <= 16; ++i) sum += double(i) * double(counters.batch_size_histogram[kind][i]);
    averages[kind] = sum / double(counters.batch_counts[kind]);
  }
  AppendFormat(out, "Averages: %.2f %.2f\n", averages[0], averages[1]);
}

}  // namespace skarvel::eval
