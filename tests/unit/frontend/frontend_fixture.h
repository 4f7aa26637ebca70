// Resets the front end's process-wide state around each test.
#pragma once

#include <gtest/gtest.h>

#include "engine/settings.h"
#include "frontend/accuracy.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/settings.h"

namespace skarvel::frontend {

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    TakeOutput();
    SetEndString("");
    SetCurrentCommand("");
    SetSkipLabel("");
    SetSkipToEndIf(false);
    pass_comment_lines = false;
    suppress_ok = false;
    echo_commands = false;
    color_enabled = false;
    terminate_on_error = false;
    verbosity_level = 0;
    // Re-solve targets follow each tree's pot: fractions left by a test would come back.
    for (double& fraction : recalc_fractions) fraction = 0;
    engine::SetRecalcTargets(0, 0, 0);
  }

  // Dispatches one line and returns what it left in the command output.
  static std::string Run(const std::vector<std::string>& words) {
    DispatchCommand(words);
    return TakeOutput();
  }
};

}  // namespace skarvel::frontend
