// Reports on a built tree use the pot it was built or loaded with; set_pot applies
// to the next build only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/settings.h"
#include "engine/solver_stats.h"
#include "frontend/solver_reports.h"
#include "frontend/variables.h"
#include "unit/frontend/tree_file_fixture.h"

namespace skarvel::frontend {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The number after the first `label` in a text; NaN when absent.
double Figure(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::stod(text.substr(at + label.size()));
}

class TreePotTest : public TreeFileTest {
 protected:
  static void BuildTurnTree(const char* pot) {
    Run({"set_pot", "0", "0", pot});
    compression_setting = kCompressionNone;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  }

  // Every report of the built tree that prints its pot or adds half of it.
  static std::string Reports() {
    std::string text = Run({"calc_results"});
    for (const char* name : {"solver_ev_oop", "solver_ev_ip", "solver_mes_oop", "solver_mes_ip"})
      text += std::string(name) + " " + GetVariable(name) + "\n";
    return text + Run({"show_node", "r:0"}) + Run({"show_tree_params"}) + Run({"calc_ev", "OOP", "r"}) +
           Run({"calc_ev", "IP", "r:0:c"}) + Run({"calc_ev_pp", "OOP", "r:0"});
  }

  // The pot of the tree as the reports show it, each against an independent oracle:
  // the two values add up to the pot (no rake), show_node and show_tree_params print
  // it, and the weighted mean of calc_ev_pp is OOP's value.
  static void ExpectReportsOfPot(double pot) {
    const std::string results = Run({"calc_results"});
    const double ev_oop = Figure(results, "EV OOP: "), ev_ip = Figure(results, "EV IP: ");
    EXPECT_NEAR(ev_oop + ev_ip, pot, 0.0015) << results;
    EXPECT_NEAR(std::stod(GetVariable("solver_ev_oop")) + std::stod(GetVariable("solver_ev_ip")), pot, 1e-5);

    char pot_line[64];
    std::snprintf(pot_line, sizeof pot_line, "0 0 %g", pot);
    EXPECT_EQ(Lines("show_node r:0").at(3), pot_line);
    EXPECT_EQ(Lines("show_tree_params").at(1), std::string("pot: ") + pot_line);

    double sum = 0, total = 0;
    for (const std::string& line : Lines("calc_ev_pp OOP r:0")) {
      double ev = 0, weight = 0;
      if (std::sscanf(line.c_str(), "%*4s: %lf; %lf", &ev, &weight) == 2) sum += ev * weight, total += weight;
    }
    ASSERT_GT(total, 0);
    EXPECT_NEAR(sum / total, ev_oop, 0.01);
  }
};

TEST_F(TreePotTest, ReportsOfABuiltTreeIgnoreALaterSetPot) {
  TurnSituation();
  BuildTurnTree("120");
  Solve(20);
  const std::string before = Reports();
  ExpectReportsOfPot(120);

  Run({"set_pot", "0", "0", "50"});
  EXPECT_TRUE(SameText(Reports(), before));
  ExpectReportsOfPot(120);
}

// The solver loop hands each progress record to ReportNewProgress, as here.
TEST_F(TreePotTest, ProgressReportsOfAFurtherGoUseTheBuiltPot) {
  TurnSituation();
  BuildTurnTree("120");
  Solve(5);
  Run({"set_pot", "0", "0", "50"});
  Run({"set_info_freq", "2"});
  Solve(6);
  ASSERT_FALSE(engine::CopyStatsHistory().empty());
  ResetReportedProgress();
  CaptureStdout();
  ReportNewProgress();
  const std::string printed = GetCapturedStdout();
  EXPECT_NEAR(Figure(printed, "EV OOP: ") + Figure(printed, "EV IP: "), 120, 0.0015) << printed;
}

TEST_F(TreePotTest, TheNextBuildTakesTheNewPot) {
  TurnSituation();
  BuildTurnTree("120");
  Run({"set_pot", "0", "0", "50"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  Solve(20);
  ExpectReportsOfPot(50);
}

// The accuracy targets are fractions of the pot of the tree being solved: a later
// set_pot leaves them, the next build and a freed tree take the set pot.
TEST_F(TreePotTest, AccuracyTargetsAreOfTheBuiltTreesPot) {
  TurnSituation();
  BuildTurnTree("120");
  Run({"set_pot", "0", "0", "1200"});
  Run({"set_accuracy", "0.01", "fraction"});
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 1.2);
  EXPECT_DOUBLE_EQ(engine::RelativeAccuracyTarget(), 0.01);
  Run({"set_accuracy", "3"});
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 3);
  EXPECT_DOUBLE_EQ(engine::RelativeAccuracyTarget(), 0.025);
  Run({"set_recalc_accuracy", "0.1", "0.2", "0.3"});
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(1), 12);
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(2), 24);
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(3), 36);

  Run({"set_accuracy", "0.01", "fraction"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 12);
  Run({"set_pot", "0", "0", "600"});
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 12);
  ASSERT_EQ(Run({"free_tree"}), "free_tree ok!\n");
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 6);

  // A loaded tree's pot is the file's.
  BuildTurnTree("120");
  const std::string path = WriteFile({});
  OtherSituation();
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  Run({"set_pot", "0", "0", "50"});
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 1.2);
  Run({"set_accuracy", "0"});
}

// The re-solve targets of set_recalc_accuracy are fractions of the same pot as the
// accuracy targets: given before a build, they follow the tree built with another pot,
// a later set_pot leaves them, and a freed tree hands them to the set pot.
TEST_F(TreePotTest, RecalcTargetsAreOfTheBuiltTreesPot) {
  auto expect_targets = [](double pot, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_DOUBLE_EQ(engine::RecalcTarget(1), 0.1 * pot);
    EXPECT_DOUBLE_EQ(engine::RecalcTarget(2), 0.2 * pot);
    EXPECT_DOUBLE_EQ(engine::RecalcTarget(3), 0.3 * pot);
  };
  TurnSituation();
  Run({"set_pot", "0", "0", "1000"});
  ASSERT_EQ(Run({"set_recalc_accuracy", "0.1", "0.2", "0.3"}), "set_recalc_accuracy ok!\n");
  expect_targets(1000, "given without a tree");
  BuildTurnTree("120");
  expect_targets(120, "built");
  Run({"set_pot", "0", "0", "600"});
  expect_targets(120, "set_pot after the build");
  ASSERT_EQ(Run({"free_tree"}), "free_tree ok!\n");
  expect_targets(600, "freed");

  BuildTurnTree("120");
  const std::string path = WriteFile({});
  OtherSituation();  // pot 40
  expect_targets(40, "no tree, another pot");
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  expect_targets(120, "loaded");
  ASSERT_EQ(Run({"set_recalc_accuracy", "0.1", "0.2", "0.3"}), "set_recalc_accuracy ok!\n");
  expect_targets(120, "given again with the tree");
}

TEST_F(TreePotTest, ALoadedTreeKeepsTheFilesPot) {
  TurnSituation();
  BuildTurnTree("120");
  Solve(20);
  const std::string path = WriteFile({});
  OtherSituation();  // pot 40, no tree

  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  const std::string loaded = Reports();
  ExpectReportsOfPot(120);
  Run({"set_pot", "0", "0", "50"});
  EXPECT_TRUE(SameText(Reports(), loaded));
  ExpectReportsOfPot(120);
}

}  // namespace
}  // namespace skarvel::frontend
