// A line is judged once against the running solver: the judgement taken when the
// line began holds for the whole line, also after the solve has ended, so that what
// is sent on to the workers and what runs here cannot disagree.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "frontend/line_refusal.h"
#include "frontend/variables.h"
#include "unit/frontend/frontend_fixture.h"

namespace skarvel::frontend {
namespace {

constexpr const char* kSolving = "Can't do that when solver is running";

class LineRefusalTest : public FrontEndTest {
 protected:
  void TearDown() override {
    engine::SetSolverRegistered(false);
    engine::SetMasterWorkers({});
    FrontEndTest::TearDown();
  }
};

TEST_F(LineRefusalTest, TheJudgementOfALineOutlivesTheSolve) {
  engine::SetSolverRegistered(true);
  {
    SolverStatePin pin;
    engine::SetSolverRegistered(false);  // the solve ends while the line runs
    EXPECT_EQ(RefusalOf("lock_node"), kSolving);
    EXPECT_EQ(Run({"lock_node", "r:0"}), "ERROR: lock_node Can't do that when solver is running\n");
    EXPECT_EQ(RefusalOf("show_node"), "");
  }
  // The next line is judged anew.
  EXPECT_EQ(RefusalOf("lock_node"), "");
  {
    SolverStatePin pin;
    engine::SetSolverRegistered(true);  // a go of this line started a solve
    EXPECT_EQ(RefusalOf("go"), "");
    {
      SolverStatePin script_line;  // a script's line, run inside it
      EXPECT_EQ(RefusalOf("go"), kSolving);
    }
    EXPECT_EQ(RefusalOf("go"), "");
  }
  // Without a pin (a server's line, a --cmd text) the solver's state now counts.
  EXPECT_EQ(RefusalOf("forget"), kSolving);
}

// With workers, the commands that need the master alone are refused, running solve
// or not; a running solve is told first.
TEST_F(LineRefusalTest, SomeCommandsNeedTheMasterAlone) {
  engine::SetMasterWorkers({1.0});
  for (const char* command : {"forget", "solve_partial", "explo_partial"}) {
    EXPECT_EQ(RefusalOf(command), "not available with workers") << command;
  }
  EXPECT_EQ(RefusalOf("solve_all_splits"), "");
  EXPECT_EQ(Run({"forget", "river"}), "ERROR: forget not available with workers\n");
  engine::SetSolverRegistered(true);
  EXPECT_EQ(RefusalOf("forget"), kSolving);
  engine::SetMasterWorkers({});
  EXPECT_EQ(RefusalOf("explo_partial"), kSolving);
  engine::SetSolverRegistered(false);
  EXPECT_EQ(RefusalOf("explo_partial"), "");
}

TEST_F(LineRefusalTest, TheCommandIsJudgedByItsExpandedName) {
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
