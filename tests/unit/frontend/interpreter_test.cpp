/*
 * Runs command lines through DispatchCommand, ExpandVariables and RunReportingErrors and compares
 * the exact text they leave. Through the fixture's Run, a line is expanded, looked up, checked for
 * its word count and handed to its handler, and TakeOutput then empties the output for the next
 * check. Skips, the end string and the echo flag are process-wide state, set directly by the tests
 * and cleared by the fixture's Reset before and after each one. Within a test the order of the
 * lines matters, since a skip or the current command carries over from one Run to the next.
 */
#include "frontend/interpreter.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "frontend/variables.h"
#include "storage/io/io_exception.h"
#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

using Words = std::vector<std::string>;
using InterpreterTest = FrontEndTest;

// A word is replaced when it starts with $ and the rest names a defined variable; a lone $, an
// unknown name and a $ inside a word stay as typed.
TEST_F(InterpreterTest, ExpandsWholeDefinedDollarWordsOnly) {
  SetVariable("pot", "100");
  SetVariable("empty_value", "");
  EXPECT_EQ(ExpandVariables({"set_pot", "$pot", "a$pot", "$", "$undefined", "$empty_value"}),
            (Words{"set_pot", "100", "a$pot", "$", "$undefined", ""}));
  // A comment line is left alone.
  EXPECT_EQ(ExpandVariables({"#note", "$pot"}), (Words{"#note", "$pot"}));
}

// Expanded, a line may be no longer than a line read: the words as a line (a
// space between two) are measured, and the error names the command as typed.
TEST_F(InterpreterTest, ExpansionStopsAtTheLongestLine) {
  // The 8 bytes taken off are 4 for "echo", 2 for the spaces before the values and 2 for the later
  // " a". The exact fit relies on an even cap, since the division would drop a byte of an odd one.
  const std::string value((kMaxExpandedLineBytes - 8) / 2, 'v');
  SetVariable("v", value);
  SetVariable("cmd", "echo");
  // "echo", 2 values and their spaces: 2 bytes short of the cap; one word "a" more
  // reaches it exactly, "ab" passes it.
  EXPECT_EQ(ExpandVariables({"echo", "$v", "$v"}).size(), 3u);
  EXPECT_EQ(ExpandVariables({"$cmd", "$v", "$v", "a"}).size(), 4u);
  // EXPECT_THROW would check the type alone; the text matters here, as it must show $cmd and not
  // echo.
  try {
    ExpandVariables({"$cmd", "$v", "$v", "ab"});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "ERROR: $cmd line too long\n");
  }
}

TEST_F(InterpreterTest, DispatchExpandsTwiceButNotThrice) {
  SetVariable("level1", "$level2");
  SetVariable("level2", "$level3");
  SetVariable("level3", "is_ready");
  // Two expansions give "$level3", which is no command.
  EXPECT_EQ(Run({"$level1"}), "ERROR: Command $level3 not recognized\n");
  // Two levels are just enough: $cmd_alias becomes $real_cmd, then is_ready, and the lookup finds
  // it.
  SetVariable("cmd_alias", "$real_cmd");
  SetVariable("real_cmd", "is_ready");
  EXPECT_EQ(Run({"$cmd_alias"}), "is_ready ok!\n");
}

TEST_F(InterpreterTest, WordCountIsCheckedBeforeTheHandlerRuns) {
  EXPECT_EQ(Run({"is_ready"}), "is_ready ok!\n");
  EXPECT_EQ(CurrentCommand(), "is_ready");
  EXPECT_EQ(Run({"set_low_card"}), "ERROR: set_low_card incorrect or missing argument\n");
  EXPECT_EQ(Run({"set_hand_type_order", "a", "b"}), "ERROR: set_hand_type_order incorrect or missing argument\n");
  // The mismatch was found before the handler: the current command is unchanged.
  EXPECT_EQ(CurrentCommand(), "is_ready");
  // A command of any word count is not checked by the dispatcher.
  EXPECT_EQ(Run({"load_script"}), "ERROR: load_script incorrect or missing argument\n");
}

TEST_F(InterpreterTest, UnknownCommandsAndNumberWords) {
  EXPECT_EQ(Run({"no_such_command", "1"}), "ERROR: Command no_such_command not recognized\n");
  // Without a name after it, LABEL: is no label line and falls through to the command lookup.
  EXPECT_EQ(Run({"LABEL:"}), "ERROR: Command LABEL: not recognized\n");
  EXPECT_EQ(Run({"set_low_card", "abc"}), "ERROR: Invalid value\n");
  EXPECT_EQ(Run({"set_low_card", "99999999999"}), "ERROR: Invalid value\n");
  // The number has to be refused before exit acts, or the test program itself would end here.
  EXPECT_EQ(Run({"exit", "9999999999"}), "ERROR: Invalid value\n");
}

TEST_F(InterpreterTest, EndStringFollowsEveryCommandThatReachedTheLookup) {
  // The %s shows that the end string is written as plain text, never used as a format.
  SetEndString("DONE %s");
  EXPECT_EQ(Run({"is_ready"}), "is_ready ok!\nDONE %s\n");
  EXPECT_EQ(Run({"nope"}), "ERROR: Command nope not recognized\nDONE %s\n");
  EXPECT_EQ(Run({"set_low_card", "x"}), "ERROR: Invalid value\nDONE %s\n");
  EXPECT_EQ(Run({"is_ready", "x"}), "ERROR: is_ready incorrect or missing argument\nDONE %s\n");
  EXPECT_EQ(Run({"#comment"}), "");
  EXPECT_EQ(Run({"LABEL:", "x"}), "");
  EXPECT_EQ(Run({"end_if"}), "");
  EXPECT_EQ(Run({}), "");
}

TEST_F(InterpreterTest, LabelSearchSkipsUpToItsLabel) {
  SetSkipLabel("target");
  EXPECT_EQ(Run({"is_ready"}), "");
  EXPECT_EQ(Run({"end_if"}), "");  // does not end a label search
  EXPECT_EQ(Run({"LABEL:", "other"}), "");
  EXPECT_EQ(Run({"is_ready"}), "");
  EXPECT_EQ(Run({"LABEL:", "target"}), "");
  EXPECT_EQ(Run({"is_ready"}), "is_ready ok!\n");
}

TEST_F(InterpreterTest, SkipToEndIfEndsAtTheFirstEndIf) {
  SetSkipToEndIf(true);
  EXPECT_EQ(Run({"is_ready"}), "");
  EXPECT_EQ(Run({"exit", "3"}), "");  // exit is not run while skipping
  EXPECT_EQ(Run({"end_if"}), "");
  EXPECT_EQ(Run({"is_ready"}), "is_ready ok!\n");
}

// The echo goes to stdout and not into the command output, so it is captured apart. It shows
// $echo_b, the first expansion, while the second one gives the is_ready that runs.
TEST_F(InterpreterTest, EchoShowsTheLineAfterTheFirstExpansion) {
  SetVariable("echo_a", "$echo_b");
  SetVariable("echo_b", "is_ready");
  echo_commands = true;
  testing::internal::CaptureStdout();
  std::string output = Run({"$echo_a"});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "$echo_b\n");
  EXPECT_EQ(output, "is_ready ok!\n");
}

TEST_F(InterpreterTest, ErrorTextsAreWrittenAsTheyAre) {
  RunReportingErrors({"cmd"}, [] { throw std::runtime_error("ERROR: cmd 100% %s %d"); });
  EXPECT_EQ(TakeOutput(), "ERROR: cmd 100% %s %d\n");
  // A text starting with # is a comment line, dropped because Reset left pass_comment_lines false.
  RunReportingErrors({"cmd"}, [] { throw std::runtime_error("#hidden\n"); });
  EXPECT_EQ(TakeOutput(), "");
}

// invalid_argument and out_of_range derive from logic_error, so they must be told apart before it:
// otherwise the first case would read "cmd stoi" instead of "Invalid value". Other texts get
// "ERROR: " and the command's name in front.
TEST_F(InterpreterTest, EveryKindOfFailureBecomesAnErrorLine) {
  SetEndString("END_MARK");
  struct Case {
    void (*thrower)();
    const char* output;
  };
  const Case cases[] = {
      {[] { throw std::invalid_argument("stoi"); }, "ERROR: Invalid value\nEND_MARK\n"},
      {[] { throw std::out_of_range("stoi"); }, "ERROR: Invalid value\nEND_MARK\n"},
      {[] { throw std::bad_alloc(); }, "ERROR: cmd out of memory\nEND_MARK\n"},
      {[] { throw std::logic_error("broken"); }, "ERROR: cmd broken\nEND_MARK\n"},
      {[] { throw std::runtime_error("river storage data damaged"); },
       "ERROR: cmd river storage data damaged\nEND_MARK\n"},
      {[] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
       "ERROR: cmd thread: Resource temporarily unavailable\nEND_MARK\n"},
      {[] { throw "compressor wrong id"; }, "ERROR: cmd compressor wrong id\nEND_MARK\n"},
      {[] { throw storage::IOException{"can't open file (errno 2)"}; },
       "ERROR: cmd can't open file (errno 2)\nEND_MARK\n"},
      {[] { throw 42; }, "ERROR: cmd unexpected failure\nEND_MARK\n"},
  };
  for (const Case& c : cases) {
    // Of the two words only the first may appear in the error line.
    RunReportingErrors({"cmd", "arg"}, c.thrower);
    EXPECT_EQ(TakeOutput(), c.output);
  }
  // The codec's text constant also leaves its comment line for show_tree_info.
  pass_comment_lines = true;
  RunReportingErrors({"cmd"}, [] { throw "CreateOptimalTree fail"; });
  EXPECT_EQ(TakeOutput(), "#exception: CreateOptimalTree fail\nERROR: cmd CreateOptimalTree fail\nEND_MARK\n");
}

}  // namespace
}  // namespace skarvel::frontend
