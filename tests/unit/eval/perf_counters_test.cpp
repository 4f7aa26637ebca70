/*
 * Checks the evaluation performance counters from two sides: the report text produced from
 * snapshots filled in by hand, and the live counters driven through the counting switch. The live
 * totals belong to the whole process and are not reset between tests, so each live test takes a
 * snapshot first and compares differences. Tests that record switch counting off again before
 * their final snapshot. The last test covers the evaluation flag bits, which share the header but
 * not the counters.
 */
#include "eval/perf_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace skarvel::eval {
namespace {

PerfSnapshot Zero() { return PerfSnapshot{}; }

TEST(PerfReport, BeforeAnyCountingPrintsNotANumberAndBareLabels) {
  std::string out;
  FormatPerfReport(Zero(), out);
  // One 8-character cell for each of the 16 batch sizes. With all totals zero no share has a
  // defined value, and the report shows -nan instead of hiding the rows.
  std::string nan16;
  for (int i = 0; i < 16; ++i) nan16 += "   -nan%";
  const std::string expected =
      "Batcheval usage: -nan%\n"
      " \n"
      "Showdown    \n"
      "Width       \n"
      "Cycles      \n"
      "Iterations  \n"
      "C/I         \n"
      " \n"
      "WWOSD       \n"
      "Width       \n"
      "Cycles      \n"
      "Iterations  \n"
      "C/I         \n"
      " \n"
      "Batch size         1       2       3       4       5       6       7       8       9      10      11      12"
      "      13      14      15     16+\n"
      "Showdown    " + nan16 + "\n" +
      "WWOSD       " + nan16 + "\n" +
      "Averages: -nan -nan\n";
  EXPECT_EQ(out, expected);
}

TEST(PerfReport, WidthTableShowsOnlyWidthsWithCalls) {
  WidthCounts table{};
  // Index w - 1 holds width w. The shares are taken over each row: 300 of 400 cycles is 75%, 100
  // of 400 iterations is 25%, and C/I is 300 / 100 = 3.00 against 100 / 300 = 0.33.
  table.cycles[0] = 300;  // width 1: 300 cycles over 100 lane-hands
  table.iterations[0] = 100;
  table.cycles[7] = 100;  // width 8: 100 cycles over 300 lane-hands
  table.iterations[7] = 300;
  std::string out;
  PrintWidthTable(out, table);
  EXPECT_EQ(out,
            "Width              1       8\n"
            "Cycles         75.0%   25.0%\n"
            "Iterations     25.0%   75.0%\n"
            "C/I             3.00    0.33\n");
}

TEST(PerfReport, HistogramPercentagesAndAverages) {
  PerfSnapshot counters = Zero();
  // Slot 1 counts the batched method, so the usage line is 3 / (1 + 3) = 75%.
  counters.eval_method_counts[0] = 1;
  counters.eval_method_counts[1] = 3;
  counters.batch_counts[0] = 4;  // sizes 1, 2, 2, 16+
  // The second index is the batch size itself, not size - 1 as in the width tables.
  counters.batch_size_histogram[0][1] = 1;
  counters.batch_size_histogram[0][2] = 2;
  counters.batch_size_histogram[0][16] = 1;
  counters.batch_counts[1] = 1;
  counters.batch_size_histogram[1][3] = 1;
  std::string out;
  FormatPerfReport(counters, out);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(out.rfind("Batcheval usage: 75.00%\n \n", 0), 0u);
  EXPECT_NE(out.find("\nShowdown       25.0%   50.0%    0.0%"), std::string::npos);
  // Spans the end of one row and the start of the next, which pins 25% to the last column, 16+.
  EXPECT_NE(out.find("    0.0%   25.0%\nWWOSD           0.0%    0.0%  100.0%    0.0%"), std::string::npos);
  // (1 + 2 + 2 + 16) / 4 and 3 / 1
  EXPECT_NE(out.find("\nAverages: 5.25 3.00\n"), std::string::npos);
}

// The live counters: recording only while counting is on, 40 terminals count as 16,
// a fold-only batch leaves the showdown count alone, totals survive switching off.
TEST(PerfCounters, RecordingFollowsTheSwitchAndAccumulates) {
  const PerfSnapshot before = TakePerfSnapshot();
  SetPerfCounting(false);
  CountEvalMethod(kMethodBatched);
  CountEvalBatch(kKindShowdown, 3);
  PerfSnapshot now = TakePerfSnapshot();
  EXPECT_EQ(now.eval_method_counts[1], before.eval_method_counts[1]);
  EXPECT_EQ(now.batch_counts[0], before.batch_counts[0]);

  SetPerfCounting(true);
  CountEvalMethod(kMethodBatched);
  CountEvalBatch(kKindShowdown, 40);
  CountEvalBatch(kKindFold, 2);
  // Iterations are width times hands: 4 * 10 = 40, stored at index 3.
  RecordShowdownWidth(4, 1000, 10);
  RecordFoldWidth(17, 5, 5);  // outside the table: nothing
  RecordFoldWidth(0, 5, 5);
  SetPerfCounting(false);
  // Falls in the gap while counting is off, so the fold count rises by 2 and size 2 is seen once.
  CountEvalBatch(kKindFold, 2);
  SetPerfCounting(true);
  CountEvalBatch(kKindFold, 1);
  SetPerfCounting(false);

  now = TakePerfSnapshot();
  EXPECT_EQ(now.eval_method_counts[1] - before.eval_method_counts[1], 1u);
  EXPECT_EQ(now.batch_counts[0] - before.batch_counts[0], 1u);
  EXPECT_EQ(now.batch_size_histogram[0][16] - before.batch_size_histogram[0][16], 1u);
  EXPECT_EQ(now.batch_counts[1] - before.batch_counts[1], 2u);
  EXPECT_EQ(now.batch_size_histogram[1][2] - before.batch_size_histogram[1][2], 1u);
  EXPECT_EQ(now.batch_size_histogram[1][1] - before.batch_size_histogram[1][1], 1u);
  EXPECT_EQ(now.showdown.cycles[3] - before.showdown.cycles[3], 1000u);
  EXPECT_EQ(now.showdown.iterations[3] - before.showdown.iterations[3], 40u);
  // Looks at every fold width, so an out-of-range width moved into an edge slot would show too.
  for (int i = 0; i < kPerfWidths; ++i) EXPECT_EQ(now.fold.iterations[i], before.fold.iterations[i]);
}

TEST(PerfCounters, ConcurrentRecordingLosesNothing) {
  const PerfSnapshot before = TakePerfSnapshot();
  SetPerfCounting(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      // Each pass adds 3 cycles and 2 * 7 = 14 iterations to the same slot from all eight threads;
      // an increment that is not atomic would leave the totals short.
      for (int i = 0; i < 10000; ++i) {
        CountEvalMethod(kMethodNodeByNode);
        RecordFoldWidth(2, 3, 7);
      }
    });
  for (auto& thread : threads) thread.join();
  SetPerfCounting(false);
  const PerfSnapshot now = TakePerfSnapshot();
  EXPECT_EQ(now.eval_method_counts[0] - before.eval_method_counts[0], 80000u);
  EXPECT_EQ(now.fold.cycles[1] - before.fold.cycles[1], 240000u);
  EXPECT_EQ(now.fold.iterations[1] - before.fold.iterations[1], 80000u * 14u);
}

TEST(PerfCounters, TimerRecordsOnlyWhenCountingWasOnAtItsStart) {
  const PerfSnapshot before = TakePerfSnapshot();
  SetPerfCounting(false);
  // Constructed while counting is off but started after it is on: the state at construction
  // decides. Had both timers recorded, the difference below would be 1000 instead of 5 * 100.
  WidthCallTimer off;
  SetPerfCounting(true);
  off.Start();
  off.StopShowdown(5, 100);
  WidthCallTimer on;
  on.Start();
  on.StopShowdown(5, 100);
  SetPerfCounting(false);
  const PerfSnapshot now = TakePerfSnapshot();
  EXPECT_EQ(now.showdown.iterations[4] - before.showdown.iterations[4], 500u);
}

TEST(EvalFlags, Alt1OnThenOffLeavesZero) {
  SetEvalFlagBit(kEvalFlagAlt1, true);
  EXPECT_TRUE(EvalFlagSet(kEvalFlagAlt1));
  SetEvalFlagBit(kEvalFlagAlt1, false);
  // Compares the whole flag word, so this also relies on no other flag being set when the test
  // starts.
  EXPECT_EQ(eval_flags.load(), 0);
}

}  // namespace
}  // namespace skarvel::eval
