// What the tests that compare a master with workers against one process share: the
// lines run on a program with their ok lines checked, the exploitability of its
// answers, and the bounds of the comparison.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "unit/net/drift_figures.h"
#include "unit/net/process_support.h"

namespace skarvel::testing {

inline constexpr const char* kTreeFile = "t.tree";
// Steps after the last load: one process then lies near 0.05 chips from equilibrium.
inline constexpr int kSteps = 40;
// How far the master's exploitability may lie above one process's.
inline constexpr double kExploitabilityMargin = 0.05;

// The lines, each checked for its ok line and, unless errors are allowed beside it
// (a worker dropped on the way), for no error line.
inline void RunAll(MasterProcess& program, const std::vector<std::string>& lines, bool errors_allowed = false) {
  for (const std::string& line : lines) {
    const std::string output = program.Run(line);
    const std::string command = line.substr(0, line.find(' '));
    EXPECT_NE(output.find(command + " ok!"), std::string::npos) << line << ": " << output;
    if (!errors_allowed) {
      EXPECT_EQ(output.find("ERROR"), std::string::npos) << line << ": " << output;
    }
  }
}

// The last "Exploitable for" figure of the answers; infinite without one.
inline double Exploitability(const std::vector<Answer>& answers) {
  double last = std::numeric_limits<double>::infinity();
  for (const Answer& answer : answers)
    for (const auto& [label, value] : answer.values)
      if (label == "Exploitable for") last = value;
  return last;
}

}  // namespace skarvel::testing
