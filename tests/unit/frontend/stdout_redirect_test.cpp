#include "frontend/stdout_redirect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "frontend/output.h"
#include "support/temp_dir.h"

namespace skarvel::frontend {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard output is pointed at a "console" file for the test (the original descriptor
// is saved once per process, so all redirections live in this one test); every line
// must end up in the file that was standard output when it was flushed, none lost.
TEST(StdoutRedirect, RedirectAppendTruncateAndBackLoseNothing) {
  const skarvel::testing::TempDir dir;
  const std::string console = dir.File("console.txt");
  const std::string target = dir.File("redirected.txt");
  const std::string truncated = dir.File("truncated.txt");
  {
    std::ofstream out(truncated);
    out << "old content that is long\n";
  }
  std::fflush(stdout);
  const int test_stdout = dup(STDOUT_FILENO);
  const int console_fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(console_fd, 0);
  dup2(console_fd, STDOUT_FILENO);
  close(console_fd);

  std::fputs("before\n", stdout);  // still buffered when the redirection starts
  const bool redirected = RedirectStdout(target, false);
  PrintOut("inside %d\n", 1);
  FlushOutput();
  const bool back = RestoreStdout();
  std::fputs("after\n", stdout);
  const bool appended = RedirectStdout(target, true);
  LogLocked("appended\n");
  const bool back_again = RestoreStdout();
  const bool failed = RedirectStdout(dir.File("no/such/dir/file.txt"), false);
  std::fputs("still console\n", stdout);
  const bool emptied = RedirectStdout(truncated, false);
  std::fputs("new\n", stdout);
  const bool back_last = RestoreStdout();
  std::fflush(stdout);

  dup2(test_stdout, STDOUT_FILENO);
  close(test_stdout);
  EXPECT_TRUE(redirected);
  EXPECT_TRUE(back);
  EXPECT_TRUE(appended);
  EXPECT_TRUE(back_again);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(emptied);
  EXPECT_TRUE(back_last);
  EXPECT_EQ(ReadFile(truncated), "new\n");
  EXPECT_EQ(ReadFile(console), "before\nafter\nstill console\n");
  EXPECT_EQ(ReadFile(target), "inside 1\nappended\n");
}

}  // namespace
}  // namespace skarvel::frontend
