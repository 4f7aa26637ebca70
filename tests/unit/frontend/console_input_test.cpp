// Standard input of the real program: lines over the length cap or the word cap.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "frontend/command_sources.h"
#include "frontend/interpreter.h"
#include "unit/net/process_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::ChildProcess;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::TempDir;

// "a a a ...": one word more than a line may have.
std::string TooManyWords() {
  std::string line;
  for (size_t i = 0; i <= kMaxLineWords; ++i) line += "a ";
  return line;
}

struct Case {
  const char* name;
  std::vector<std::string> options;
  std::string input;
  std::string output;  // after the banner line
  int status;
};

class ConsoleInputTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs the program with the options, the input file as its standard input.
  void Expect(const Case& c) {
    TempDir dir;
    std::ofstream(dir.File("input"), std::ios::binary) << c.input;
    std::string command = "exec \"$0\"";
    for (const std::string& option : c.options) command += " " + option;
    command += " < input";
    ChildProcess program;
    ASSERT_TRUE(program.Start({"/bin/sh", "-c", command, GetParam()}, dir.path(), ""));
    program.ReadUntil("\n(never printed)");  // all output, up to its end
    const int status = program.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
    const std::string& output = program.Output();
    const size_t banner_end = output.find('\n');
    ASSERT_NE(banner_end, std::string::npos) << c.name;
    EXPECT_EQ(output.substr(banner_end + 1), c.output) << c.name;
  }
};

// A line over the cap gets one error line and the rest of it is read and dropped;
// a line of too many words gets one error line; the lines after them run. With
// --terminateonerror such a line ends the program as a failed command does.
TEST_P(ConsoleInputTest, OverlongLinesGetOneErrorLineEach) {
  std::string long_line(kMaxLineBytes + 1000, 'x');
  long_line += " echo dropped";
  std::string input = "echo before\n";
  input += long_line;
  input += "\n";
  input += TooManyWords();
  input += "\r\necho still-alive\n";
  Expect({"plain", {"-k"}, input,
          "before\nERROR: line too long\nERROR: line has more than 100000 words\nstill-alive\n", 0});
  input = "echo before\n";
  input += TooManyWords();
  input += "\necho not reached\n";
  Expect({"terminate on error", {"-k", "-t"}, input, "before\nERROR: line has more than 100000 words\n", 1});
  input = "echo before\n";
  input += long_line;
  Expect({"long last line", {"-k"}, input, "before\nERROR: line too long\n", 0});
}

INSTANTIATE_TEST_SUITE_P(Programs, ConsoleInputTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::frontend
