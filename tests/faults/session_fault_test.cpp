// A master's session whose plain one cannot come back (a descriptor closed under the
// process) stays open, with the plain session set aside whole, until it can. Here
// rather than among the unit tests: it redirects standard output, which a process
// does once for all its tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/settings.h"
#include "engine/solver_thread.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/session.h"
#include "frontend/state_reset.h"
#include "frontend/stdout_redirect.h"
#include "support/temp_dir.h"
#include "unit/frontend/command_server_scope.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {
namespace {

// The file that descriptor fd of this process is open on (empty when none).
std::string FileOf(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// A plain session with a tree built.
class SessionFaultTest : public TreeCommandsTest {
 protected:
  void SetUp() override {
    TreeCommandsTest::SetUp();
    AddLines({"0 0 0 0 0 0", "0 50 50 50 50 50 50"});
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  }
  void TearDown() override {
    ResetCommandState();
    RestoreStdout();
    TreeCommandsTest::TearDown();
  }

 private:
  CommandServerScope server_;  // init_worker is a server's
};

// The plain session comes back from where it was set aside, which is emptied only
// once it is back: while its output cannot go back to its file (a descriptor closed
// under the process), the master's session stays open and the plain one aside whole;
// once it can, a later end brings everything back.
TEST_F(SessionFaultTest, APlainSessionThatCannotComeBackStaysAsideWhole) {
  skarvel::testing::TempDir dir;
  const std::string plain_output = dir.File("plain_output");
  const engine::GameTree* plain_tree = engine::game_tree;
  ASSERT_EQ(Run({"set_value", "kept", "yes"}), "set_value ok!\n");
  ASSERT_EQ(Run({"stdoutredi", plain_output}), "stdoutredi ok!\n");
  ASSERT_EQ(FromMaster({"init_worker", "0", "1"}), "init_worker ok!\n");
  EXPECT_EQ(engine::game_tree, nullptr);
  // The descriptor the session set aside holds its output file with: the only one but
  // standard output itself that is open on that file.
  int held = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd != 1 && FileOf(fd) == plain_output) {
      ASSERT_EQ(held, -1) << "two descriptors hold the plain session's output";
      held = fd;
    }
  }
  ASSERT_GE(held, 0);
  ASSERT_EQ(::close(held), 0);
  EXPECT_ANY_THROW(EndMasterSession());
  EXPECT_TRUE(MasterSessionOpen());

  // The file again, at the descriptor's number (which the lowest free may be).
  const int reopened = ::open(plain_output.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(reopened, 0);
  if (reopened != held) {
    ASSERT_EQ(::dup2(reopened, held), held);
    ::close(reopened);
  }
  EndMasterSession();
  EXPECT_FALSE(MasterSessionOpen());
  EXPECT_EQ(engine::game_tree, plain_tree);
  EXPECT_EQ(Run({"echo", "$kept"}), "yes\n");
  EXPECT_EQ(FileOf(1), plain_output);
}

}  // namespace
}  // namespace skarvel::frontend
