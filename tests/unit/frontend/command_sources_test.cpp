#include "frontend/command_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "frontend_fixture.h"
#include "support/temp_dir.h"

namespace skarvel::frontend {
namespace {

using Lines = std::vector<std::string>;

// The lines as standard input takes them: a line too long shows as "<too long>"
// and the rest of it is skipped.
Lines ReadAllLines(const std::string& text, size_t max_bytes = kMaxLineBytes) {
  std::FILE* input = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  Lines lines;
  std::string line;
  for (;;) {
    const LineRead read = ReadLine(input, line, max_bytes);
    if (read == LineRead::kEnd) break;
    if (read == LineRead::kTooLong) {
      lines.push_back("<too long>");
      SkipLine(input);
    } else {
      lines.push_back(line);
    }
  }
  std::fclose(input);
  return lines;
}

TEST(ReadLine, AcceptsLfCrAndCrlfEnds) {
  EXPECT_EQ(ReadAllLines("a\nb\r\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(ReadAllLines("a\n\nb\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(ReadAllLines("\r\n\r\n"), (Lines{"", ""}));
  EXPECT_EQ(ReadAllLines(""), Lines{});
}

TEST(ReadLine, LineOverTheCapIsTooLongAndTheNextLineReadsWhole) {
  struct Case {
    const char* text;
    Lines lines;
  };
  const Case cases[] = {
      {"abc\nxy", {"abc", "xy"}},  // exactly the cap
      {"abc", {"abc"}},
      {"abc\r\nxy", {"abc", "xy"}},
      {"abcd\nxy\n", {"<too long>", "xy"}},
      {"abcdefghij\nxy", {"<too long>", "xy"}},
      {"abcd\r\nxy", {"<too long>", "xy"}},  // CRLF ends the skipped line once
      {"abcd\rxy", {"<too long>", "xy"}},
      {"abcd\n\nxy", {"<too long>", "", "xy"}},
      {"abcdef", {"<too long>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAllLines(c.text, 3), c.lines) << c.text;
}

class ScriptTest : public FrontEndTest {
 protected:
  std::string WriteScript(const std::string& name, const std::string& text) {
    std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Runs load_script and returns everything it wrote, flushed or left behind.
  static std::string RunScript(const std::vector<std::string>& words) {
    ::testing::internal::CaptureStdout();
    DispatchCommand(words);
    FlushOutput();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  const skarvel::testing::TempDir dir_;
};

TEST_F(ScriptTest, CrlfScriptRunsLikeLfScript) {
  std::string lf = WriteScript("lf.txt", "is_ready\n\n   \nbad_command\nsolver_time x\nis_ready");
  std::string crlf = WriteScript("crlf.txt", "is_ready\r\n\r\n   \r\nbad_command\r\nsolver_time x\r\nis_ready");
  const char* expected =
      "is_ready ok!\n"
      "ERROR: Command bad_command not recognized\n"
      "ERROR: solver_time incorrect or missing argument\n"
      "is_ready ok!\n";
  EXPECT_EQ(RunScript({"load_script", lf}), expected);
  EXPECT_EQ(RunScript({"load_script", crlf}), expected);
}

TEST_F(ScriptTest, MissingFiles) {
  std::string missing = dir_.File("no_such_script.txt");
  EXPECT_EQ(RunScript({"load_script", missing, "if_exists"}), "");
  EXPECT_EQ(RunScript({"load_script", missing}), "ERROR: load_script can't open file\n");
  EXPECT_EQ(RunScript({"load_script", missing, "if_exist"}), "ERROR: load_script can't open file\n");
  // A directory exists and opens, but it is no script it could run.
  for (const std::string& directory : {dir_.path(), std::string("."), std::string("/")}) {
    EXPECT_EQ(RunScript({"load_script", directory}), "ERROR: load_script can't open file\n") << directory;
    EXPECT_EQ(RunScript({"load_script", directory, "if_exists"}), "ERROR: load_script can't open file\n") << directory;
  }
}

TEST_F(ScriptTest, EndStringAfterEachLineAndAfterTheScript) {
  std::string path = WriteScript("ends.txt", "is_ready\n#comment\nis_ready\n");
  SetEndString("<end>");
  EXPECT_EQ(RunScript({"load_script", path}), "is_ready ok!\n<end>\nis_ready ok!\n<end>\n<end>\n");
}

TEST_F(ScriptTest, SelfLoadingScriptStopsAtTheDepthLimit) {
  std::string path = dir_.File("self.txt");
  WriteScript("self.txt", "is_ready\nload_script " + path + "\n");
  std::string output = RunScript({"load_script", path});
  std::string ok_lines;
  for (int i = 0; i < kMaxScriptDepth; ++i) ok_lines += "is_ready ok!\n";
  EXPECT_EQ(output, ok_lines + "ERROR: load_script scripts nested too deeply\n");
  // The limit counts nesting, not scripts run: the same script runs again afterwards.
  EXPECT_EQ(RunScript({"load_script", path}), output);
}

// A line over the cap ends its script with one error line; the scripts that loaded
// it go on.
TEST_F(ScriptTest, LineTooLongEndsTheScript) {
  EXPECT_EQ(RunScript({"load_script", "/dev/zero"}), "ERROR: load_script line too long\n");
  std::string text = "echo first\n";
  text += std::string(kMaxLineBytes + 1, 'x');
  text += "\necho after\n";
  std::string inner = WriteScript("long.txt", text);
  std::string outer = WriteScript("outer.txt", "load_script " + inner + "\necho outer goes on\n");
  SetEndString("<end>");
  EXPECT_EQ(RunScript({"load_script", outer}),
            "first\n<end>\nERROR: load_script line too long\n<end>\nouter goes on\n<end>\n<end>\n");
}

// A line of too many words gets one error and is not run; the script goes on.
TEST_F(ScriptTest, LineOfTooManyWordsIsRefused) {
  std::string most = "echo";
  for (size_t i = 1; i < kMaxLineWords; ++i) most += " w";
  std::string path = WriteScript("words.txt", most + "\n" + most + " w\necho after\n");
  std::string echoed;
  for (size_t i = 1; i < kMaxLineWords; ++i) echoed += i == 1 ? "w" : " w";
  EXPECT_EQ(RunScript({"load_script", path}),
            echoed + "\nERROR: line has more than 100000 words\nafter\n");
}

}  // namespace
}  // namespace skarvel::frontend
