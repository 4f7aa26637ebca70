/*
 * Checks the text of the solver's reports: the progress report, the result block, the progress bar
 * and the per-iteration line. Records made by Record go either straight to a formatter or into the
 * engine's statistics history, from which the reporting calls take the newest one and print it
 * once. The history, the mark of what was reported, the bar switch and the pot outlive a test, so
 * the fixture clears or restores them around it.
 */
#include "frontend/solver_reports.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/settings.h"
#include "engine/solver_stats.h"
#include "frontend/tree_state.h"
#include "frontend/variables.h"
#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Player 1's value mirrors player 0's, and his best response is fixed at one above it. Record(25,
// -10, 5) gives values -10 and 10, best responses 5 and 11, and an exploitability of (5 + 11) *
// 0.5 = 8.
engine::SolverStats Record(int iteration, double v0, double br0, double seconds = 1.5) {
  engine::SolverStats stats;
  stats.iteration = iteration;
  stats.seconds = seconds;
  stats.value[0] = v0;
  stats.value[1] = -v0;
  stats.best_response[0] = br0;
  stats.best_response[1] = -v0 + 1;
  stats.exploitability = ((br0 + (-v0 + 1)) - 0) * 0.5;
  return stats;
}

class SolverReportsTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    engine::ClearStatsHistory();
    // The mark of what was reported has to go together with the history, or a test's first record
    // could pass for one already printed.
    ResetReportedProgress();
    compact_messages = false;
  }
  void TearDown() override {
    engine::ClearStatsHistory();
    engine::progress_bar_enabled = false;
    tree_record.spot.pot_values[2] = saved_pot_;
    FrontEndTest::TearDown();
  }
  // Initialised when the fixture object is built, before SetUp, so it holds the pot as it was
  // before the test body changes it.
  double saved_pot_ = tree_record.spot.pot_values[2];
};

TEST_F(SolverReportsTest, ReportsAddTheHalfPot) {
  const engine::SolverStats stats = Record(25, -10, 5);
  // The 50 is added to values and best responses alike, so -10 prints as 40.000 and 11 as 61.000,
  // while the exploitability stays 8.000.
  EXPECT_EQ(FormatProgressReport(stats, 50, false),
            "SOLVER:\nrunning time: 1.500\nEV OOP: 40.000\nEV IP: 60.000\nOOP's MES: 55.000\nIP's MES: 61.000\n"
            "Exploitable for: 8.000\nEND\n");
  EXPECT_EQ(FormatProgressReport(stats, 50, true),
            "SOLVER: running time: 1.500 EV OOP: 40.000 EV IP: 60.000 OOP's MES: 55.000 IP's MES: 61.000 "
            "Exploitable for: 8.000\n");
  EXPECT_EQ(FormatResultBlock(stats, 50),
            "EV OOP: 40.000\nEV IP: 60.000\nOOP's MES: 55.000\nIP's MES: 61.000\nExploitable for: 8.000\n");
}

TEST_F(SolverReportsTest, OnlyTheNewestUnprintedRecordIsReported) {
  // Half of 100 is 50, so the second record's -12 has to print as 38.000.
  tree_record.spot.pot_values[2] = 100;
  engine::AppendStats(Record(25, -10, 5, 0.25));
  engine::AppendStats(Record(50, -12, 5, 0.75));
  CaptureStdout();
  ReportNewProgress();
  ReportNewProgress();  // nothing new
  std::string printed = GetCapturedStdout();
  EXPECT_NE(printed.find("running time: 0.750\nEV OOP: 38.000\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("running time: 0.250"), std::string::npos) << printed;
  // The first and the last match coincide, so the second call printed no report of its own.
  EXPECT_EQ(printed.find("SOLVER:"), printed.rfind("SOLVER:"));
  EXPECT_EQ(GetVariable("running_time"), "0.750000");

  engine::AppendStats(Record(75, -11, 5, 1.25));
  CaptureStdout();
  ReportNewProgress();
  printed = GetCapturedStdout();
  EXPECT_NE(printed.find("running time: 1.250"), std::string::npos) << printed;
}

TEST_F(SolverReportsTest, ProgressBarIsDrawnOnlyWhenEnabledAndCapped) {
  CaptureStdout();
  DrawProgressBar(3, true, 25);
  EXPECT_EQ(GetCapturedStdout(), "");

  engine::progress_bar_enabled = true;
  CaptureStdout();
  DrawProgressBar(3, false, 5);
  EXPECT_EQ(GetCapturedStdout(), "\r[---  ]");
  CaptureStdout();
  DrawProgressBar(5, true, 5);
  EXPECT_EQ(GetCapturedStdout(), "\r[=====]");
  CaptureStdout();
  DrawProgressBar(-1, false, 25);
  EXPECT_EQ(GetCapturedStdout(), "\r " + std::string(25, ' ') + " \r");

  // A long interval draws a bar of at most kMaxProgressBarWidth steps.
  CaptureStdout();
  DrawProgressBar(500000, true, 1000000);
  EXPECT_EQ(GetCapturedStdout(),
            "\r[" + std::string(kMaxProgressBarWidth / 2, '=') + std::string(kMaxProgressBarWidth / 2, ' ') + "]");
  CaptureStdout();
  DrawProgressBar(-1, false, 1000000);
  // The erasing text is the bar's width plus four: a carriage return and a blank at each end, the
  // blanks covering the brackets.
  EXPECT_EQ(GetCapturedStdout().size(), static_cast<size_t>(kMaxProgressBarWidth + 4));
}

TEST_F(SolverReportsTest, IterationStatsNeedVerbosityAndANewRecord) {
  engine::AppendStats(Record(1, 0, 1));
  CaptureStdout();
  ReportIterationStats(0.5);
  EXPECT_EQ(GetCapturedStdout(), "");
  verbosity_level = 1;
  CaptureStdout();
  // The silent call above did not use the record up: it is printed now that the verbosity is
  // raised, and the repeated call adds nothing.
  ReportIterationStats(0.5);
  ReportIterationStats(0.5);
  const std::string printed = GetCapturedStdout();
  EXPECT_EQ(printed.rfind("[1 iterations | cpu time ", 0), 0u) << printed;
  EXPECT_NE(printed.find("| efficiency 50.0%]\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find('['), printed.rfind('['));
}

}  // namespace
}  // namespace skarvel::frontend
