#include "frontend/command_sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

std::vector<std::string> ReadAllLines(const std::string& text) {
  std::FILE* input = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<std::string> lines;
  std::string line;
  while (ReadLine(input, line)) lines.push_back(line);
  std::fclose(input);
  return lines;
}

TEST(ReadLine, AcceptsLfCrAndCrlfEnds) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(ReadAllLines("a\nb\r\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(ReadAllLines("a\n\nb\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(ReadAllLines("\r\n\r\n"), (Lines{"", ""}));
  EXPECT_EQ(ReadAllLines(""), Lines{});
}

class ScriptTest : public FrontEndTest {
 protected:
  std::string WriteScript(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    written_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& path : written_) unlink(path.c_str());
    FrontEndTest::TearDown();
  }

  // Runs load_script and returns everything it wrote, flushed or left behind.
  static std::string RunScript(const std::vector<std::string>& words) {
    testing::internal::CaptureStdout();
    DispatchCommand(words);
    FlushOutput();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

 private:
  std::vector<std::string> written_;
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
  std::string missing = ::testing::TempDir() + "no_such_script.txt";
  EXPECT_EQ(RunScript({"load_script", missing, "if_exists"}), "");
  EXPECT_EQ(RunScript({"load_script", missing}), "ERROR: load_script can't open file\n");
  EXPECT_EQ(RunScript({"load_script", missing, "if_exist"}), "ERROR: load_script can't open file\n");
  // A directory exists and opens, but it is no script it could run.
  for (const std::string& directory : {::testing::TempDir(), std::string("."), std::string("/")}) {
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
  std::string path = ::testing::TempDir() + "self.txt";
  WriteScript("self.txt", "is_ready\nload_script " + path + "\n");
  std::string output = RunScript({"load_script", path});
  std::string ok_lines;
  for (int i = 0; i < kMaxScriptDepth; ++i) ok_lines += "is_ready ok!\n";
  EXPECT_EQ(output, ok_lines + "ERROR: load_script scripts nested too deeply\n");
  // The limit counts nesting, not scripts run: the same script runs again afterwards.
  EXPECT_EQ(RunScript({"load_script", path}), output);
}

}  // namespace
}  // namespace skarvel::frontend
