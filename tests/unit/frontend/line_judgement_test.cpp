// A line is judged once: the judgement taken when the line began holds for the whole
// line, also after the solve has ended or the line changed a variable or a skip, so
// that what is sent on to the workers and what runs here cannot disagree.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "frontend/interpreter.h"
#include "frontend/line_judgement.h"
#include "frontend/variables.h"
#include "unit/frontend/frontend_fixture.h"

namespace skarvel::frontend {
namespace {

constexpr const char* kSolving = "Can't do that when solver is running";

class LineJudgementTest : public FrontEndTest {
 protected:
  void TearDown() override {
    engine::SetSolverRegistered(false);
    engine::SetMasterWorkers({});
    FrontEndTest::TearDown();
  }
};

TEST_F(LineJudgementTest, TheJudgementOfALineOutlivesTheSolve) {
  engine::SetSolverRegistered(true);
  {
    LineJudgement judgement({"lock_node", "r:0"});
    engine::SetSolverRegistered(false);  // the solve ends while the line runs
    EXPECT_EQ(RefusalOf("lock_node"), kSolving);
    EXPECT_EQ(Run({"lock_node", "r:0"}), "ERROR: lock_node Can't do that when solver is running\n");
    EXPECT_EQ(RefusalOf("show_node"), "");
  }
  // The next line is judged anew.
  EXPECT_EQ(RefusalOf("lock_node"), "");
  {
    LineJudgement judgement({"go"});
    engine::SetSolverRegistered(true);  // a go of this line started a solve
    EXPECT_EQ(RefusalOf("go"), "");
    {
      LineJudgement script_line({"go"});  // a script's line, run inside it
      EXPECT_EQ(RefusalOf("go"), kSolving);
    }
    EXPECT_EQ(RefusalOf("go"), "");
  }
  // Without a pin (a server's line, a --cmd text) the solver's state now counts.
  EXPECT_EQ(RefusalOf("forget"), kSolving);
}

// With workers, the commands that need the master alone are refused, running solve
// or not; a running solve is told first.
TEST_F(LineJudgementTest, SomeCommandsNeedTheMasterAlone) {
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

TEST_F(LineJudgementTest, TheCommandIsJudgedByItsExpandedName) {
  SetVariable("edit", "$inner");
  SetVariable("inner", "unlock_node");
  EXPECT_EQ(ExpandedWord({"$edit", "r:0"}, 0), "unlock_node");
  EXPECT_EQ(ExpandedWord({"$undefined"}, 0), "$undefined");
  EXPECT_EQ(ExpandedWord({"$"}, 0), "$");
  EXPECT_EQ(ExpandedWord({"go"}, 1), "");
  engine::SetSolverRegistered(true);
  EXPECT_EQ(Run({"$edit", "r:0"}), "ERROR: unlock_node Can't do that when solver is running\n");
  // A line that changes its own command's variable is judged as it began.
  SetVariable("c", "set_value");
  {
    const std::vector<std::string> line = {"$c", "c", "lock_node"};
    LineJudgement judgement(line);
    EXPECT_EQ(Run(line), "set_value ok!\n");
    EXPECT_EQ(CurrentLineFacts(line).command, "set_value");
  }
  std::lock_guard lock(variables_mutex);
  for (const char* name : {"edit", "inner", "c"}) ScriptVariables().erase(name);
}

// Flow control decides which lines run: the lines it skips, and its own lines, are
// judged skipped as they begin.
TEST_F(LineJudgementTest, LinesThatFlowControlSkips) {
  EXPECT_FALSE(TakeLineFacts({"echo", "x"}).skipped);
  EXPECT_TRUE(TakeLineFacts({"end_if"}).skipped);
  EXPECT_TRUE(TakeLineFacts({"LABEL:", "done"}).skipped);
  Run({"if_match", "abc", "xyz"});
  {
    const std::vector<std::string> line = {"echo", "skipped"};
    LineJudgement judgement(line);
    EXPECT_TRUE(CurrentLineFacts(line).skipped);
    EXPECT_EQ(Run(line), "");
  }
  {
    const std::vector<std::string> line = {"end_if"};
    LineJudgement judgement(line);
    EXPECT_EQ(Run(line), "");
    EXPECT_TRUE(CurrentLineFacts(line).skipped);  // as it began, though the skip has ended
  }
  EXPECT_FALSE(TakeLineFacts({"echo", "x"}).skipped);
}

}  // namespace
}  // namespace skarvel::frontend
