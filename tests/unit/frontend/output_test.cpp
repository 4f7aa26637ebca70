/*
 * Checks how printed text gathers in a buffer and leaves it, either flushed to stdout or taken as
 * a string, and how errors carry their text in a thrown exception instead. The tests work on
 * shared global state: the buffer, two flags and the current command's name. What one print leaves
 * behind therefore shows in the next flush or take.
 */
#include "frontend/output.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using OutputTest = FrontEndTest;

std::string Flushed() {
  CaptureStdout();
  FlushOutput();
  std::fflush(stdout);
  return GetCapturedStdout();
}

TEST_F(OutputTest, FlushDropsEmptyLinesAndEndsTheLastLine) {
  PrintOut("a\n\nb");
  EXPECT_EQ(Flushed(), "a\nb\n");
  EXPECT_EQ(TakeOutput(), "");
}

TEST_F(OutputTest, TakeReturnsTheBufferUnchanged) {
  PrintOut("a\n\nb");
  EXPECT_EQ(TakeOutput(), "a\n\nb");
  EXPECT_EQ(TakeOutput(), "");
}

TEST_F(OutputTest, CommentFormatsAreDroppedUnlessPassed) {
  PrintOut("#progress %d\n", 5);
  PrintOut("%s\n", "#kept: the format does not begin with '#'");
  EXPECT_EQ(TakeOutput(), "#kept: the format does not begin with '#'\n");

  pass_comment_lines = true;
  PrintOut("#progress %d\n", 7);
  EXPECT_EQ(Flushed(), "#progress 7\n");
  EXPECT_FALSE(pass_comment_lines);  // cleared by a flush that wrote something
}

TEST_F(OutputTest, FlushOfEmptyBufferKeepsCommentLinesPassing) {
  pass_comment_lines = true;
  EXPECT_EQ(Flushed(), "");
  EXPECT_TRUE(pass_comment_lines);
  PrintOut("x\n");
  Flushed();
  EXPECT_FALSE(pass_comment_lines);
}

TEST_F(OutputTest, AppendOutputIsNotAFormat) {
  AppendOutput("100% done %s\n");
  // With no separate format, the text itself is judged by its leading '#'.
  AppendOutput("#dropped\n");
  EXPECT_EQ(TakeOutput(), "100% done %s\n");
}

TEST_F(OutputTest, LongTextsAreFormattedWhole) {
  std::string long_text(100000, 'x');
  PrintOut("<%s>\n", long_text.c_str());
  EXPECT_EQ(TakeOutput(), "<" + long_text + ">\n");
}

TEST_F(OutputTest, TextStopsAtFirstNul) {
  // The %c writes a zero byte after "ab", so the "c" and the newline behind it are lost.
  PrintOut("ab%cc\n", 0);
  EXPECT_EQ(TakeOutput(), "ab");
}

TEST_F(OutputTest, OkLineUnlessSuppressed) {
  PrintOk({"is_ready"});
  EXPECT_EQ(TakeOutput(), "is_ready ok!\n");
  suppress_ok = true;
  PrintOk({"is_ready"});
  EXPECT_EQ(TakeOutput(), "");
}

// A plain function pointer accepts only lambdas without captures. The fallback text turns a
// missing throw into a failed comparison.
std::string ThrownText(void (*thrower)()) {
  try {
    thrower();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "nothing thrown";
}

TEST_F(OutputTest, ErrorForms) {
  SetCurrentCommand("set_pot");
  EXPECT_EQ(ThrownText([] { ThrowCommandError("bad pot"); }), "ERROR: set_pot bad pot\n");
  // The name comes from the list's first word, not from the current command, still set_pot.
  EXPECT_EQ(ThrownText([] { ThrowBadArguments({"go", "x"}); }), "ERROR: go incorrect or missing argument\n");
  // The command word counts too: {"go", "x"} has two.
  EXPECT_EQ(ThrownText([] { CheckArgCount({"go", "x"}, 3); }), "ERROR: go incorrect or missing argument\n");
  EXPECT_NO_THROW(CheckArgCount({"go", "x"}, 2));
  EXPECT_EQ(ThrownText([] { ThrowRuntimeError("as is %s"); }), "as is %s");
}

TEST_F(OutputTest, CommandErrorsAreCutAt255Characters) {
  SetCurrentCommand("cmd");
  std::string text;
  try {
    ThrowCommandError(std::string(400, 'r'));
  } catch (const std::runtime_error& error) {
    text = error.what();
  }
  // The 11 characters of prefix leave room for 244 of the 400.
  ASSERT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 11), "ERROR: cmd ");
}

}  // namespace
}  // namespace skarvel::frontend
