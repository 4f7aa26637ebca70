// A line is judged once: the judgement taken when the line began holds for the whole
// line, also after the solve has ended or the line changed a variable or a skip, so
// that what is sent on to the workers and what runs here cannot disagree.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "frontend/interpreter.h"
#include "frontend/line_judgement.h"
#include "frontend/text_utils.h"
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

// With workers, a line they need goes as the words this process runs: its variables
// expanded as the interpreter expands them (twice: a value may name a variable), a
// word with blanks quoted, so that a worker, which expands nothing, runs the same
// words. A word that no line can hold is refused here and sent nowhere, and while a
// solve runs no line reaches the workers at all.
TEST_F(LineJudgementTest, WorkersGetTheWordsThisProcessRuns) {
  engine::SetMasterWorkers({1.0});
  SetVariable("a", "$b");
  SetVariable("b", "$c");
  SetVariable("c", "100");
  SetVariable("spaced", "a b");
  SetVariable("quoted", "a\"b");
  SetVariable("empty", "");
  struct Case {
    std::vector<std::string> words;
    std::string worker_line;  // empty: none
    bool unsendable;
  };
  const Case cases[] = {
      {{"set_pot", "0", "0", "$a"}, "set_pot 0 0 $c", false},  // run here as $c too: both fail alike
      {{"set_pot", "0", "0", "$b"}, "set_pot 0 0 100", false},
      {{"add_line", "$spaced"}, "add_line \"a b\"", false},
      {{"set_pot", "0", "0", "$undefined"}, "set_pot 0 0 $undefined", false},
      {{"set_board", "$quoted"}, "", true},
      {{"set_board", "$empty"}, "", true},
      {{"echo", "$c"}, "", false},  // the console's own: sent nowhere
      {{"$x"}, "", false},          // no command
  };
  for (const Case& c : cases) {
    const LineFacts facts = TakeLineFacts(c.words);
    EXPECT_EQ(facts.worker_line, c.worker_line) << c.words[0] << " " << c.words.back();
    EXPECT_EQ(facts.unsendable, c.unsendable) << c.words[0] << " " << c.words.back();
    if (!facts.worker_line.empty()) {
      EXPECT_EQ(TokenizeLine(facts.worker_line), ExpandVariables(ExpandVariables(c.words)));
    }
  }
  {
    const std::vector<std::string> line = {"set_board", "$quoted"};
    LineJudgement judgement(line);
    EXPECT_EQ(Run(line), "ERROR: set_board a word of the line can't be sent to the workers\n");
  }
  engine::SetSolverRegistered(true);
  EXPECT_EQ(RefusalOf("set_rake"), kSolving);
  EXPECT_EQ(RefusalOf("set_threads"), "");
  engine::SetMasterWorkers({});
  EXPECT_EQ(RefusalOf("set_rake"), "");  // alone, a rake may change while it solves
  std::lock_guard lock(variables_mutex);
  for (const char* name : {"a", "b", "c", "spaced", "quoted", "empty"}) ScriptVariables().erase(name);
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
