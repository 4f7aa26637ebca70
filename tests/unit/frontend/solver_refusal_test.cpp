// A line is judged once against the running solver: the judgement taken when the
// line began holds for the whole line, also after the solve has ended, so that what
// is sent on to the workers and what runs here cannot disagree.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/settings.h"
#include "frontend/solver_refusal.h"
#include "frontend/variables.h"
#include "unit/frontend/frontend_fixture.h"

namespace skarvel::frontend {
namespace {

class SolverRefusalTest : public FrontEndTest {
 protected:
  void TearDown() override {
    engine::SetSolverRegistered(false);
    FrontEndTest::TearDown();
  }
};

TEST_F(SolverRefusalTest, TheJudgementOfALineOutlivesTheSolve) {
  engine::SetSolverRegistered(true);
  {
    SolverStatePin pin;
    engine::SetSolverRegistered(false);  // the solve ends while the line runs
    EXPECT_TRUE(RefusedWhileSolving("lock_node"));
    EXPECT_EQ(Run({"lock_node", "r:0"}), "ERROR: lock_node Can't do that when solver is running\n");
    EXPECT_FALSE(RefusedWhileSolving("show_node"));
  }
  // The next line is judged anew.
  EXPECT_FALSE(RefusedWhileSolving("lock_node"));
  {
    SolverStatePin pin;
    engine::SetSolverRegistered(true);  // a go of this line started a solve
    EXPECT_FALSE(RefusedWhileSolving("go"));
    {
      SolverStatePin script_line;  // a script's line, run inside it
      EXPECT_TRUE(RefusedWhileSolving("go"));
    }
    EXPECT_FALSE(RefusedWhileSolving("go"));
  }
  // Without a pin (a server's line, a --cmd text) the solver's state now counts.
  EXPECT_TRUE(RefusedWhileSolving("forget"));
}

TEST_F(SolverRefusalTest, TheCommandIsJudgedByItsExpandedName) {
  SetVariable("edit", "$inner");
  SetVariable("inner", "unlock_node");
  EXPECT_EQ(ExpandedCommandName({"$edit", "r:0"}), "unlock_node");
  EXPECT_EQ(ExpandedCommandName({"$undefined"}), "$undefined");
  EXPECT_EQ(ExpandedCommandName({"$"}), "$");
  engine::SetSolverRegistered(true);
  EXPECT_EQ(Run({"$edit", "r:0"}), "ERROR: unlock_node Can't do that when solver is running\n");
  std::lock_guard lock(variables_mutex);
  ScriptVariables().erase("edit");
  ScriptVariables().erase("inner");
}

}  // namespace
}  // namespace skarvel::frontend
