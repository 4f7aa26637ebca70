// load_tree in server mode reads the file that the command server stored from the
// client's last file frame, and nothing else that lies under its name: not another
// user's file left there when the upload was refused, not a file that came in its
// place, a link or a FIFO (which would block the server for good).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/server_mode.h"
#include "net/tcp/command_server.h"
#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"

namespace skarvel::frontend {
namespace {

namespace fs = std::filesystem;
using skarvel::testing::FileText;
using skarvel::testing::TempDir;

constexpr const char* kStaged = "skarvel_temp";
constexpr uid_t kOtherUser = 4242;
constexpr uid_t kThirdUser = 4243;
const std::string kNotThere = "ERROR: load_tree can't open file (errno 2)\n";

// What a name holds: its kind, and a regular file's owner, inode, length and digest.
std::string Entry(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "nothing";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (!S_ISREG(info.st_mode)) return "other";
  return "file of " + std::to_string(info.st_uid) + ", inode " + std::to_string(info.st_ino) + ", " +
         std::to_string(info.st_size) + " bytes, digest " + std::to_string(std::hash<std::string>()(FileText(path)));
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Sets or clears a file's immutable flag (which even root cannot write through);
// false when this file system or user cannot.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// Runs a command while a watchdog stands by: should the command block (on a FIFO) for
// ten seconds, the watchdog opens the FIFO's other end, so that the test fails instead
// of hanging.
class Watchdog {
 public:
  explicit Watchdog(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    condition_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    if (condition_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
    fired_ = true;
    close(open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }

  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

class ReceivedTreeFileTest : public TreeFileTest {
 protected:
  void SetUp() override {
    TreeFileTest::SetUp();
    RiverSituation();
    BuildWithVersion(11, kCompressionNone);
    Solve(2);
    tree_ = skarvel::testing::WriteTreeFile({});
    OtherSituation();
    ASSERT_NE(getcwd(saved_directory_, sizeof saved_directory_), nullptr);
  }
  void TearDown() override {
    StopServer();
    EXPECT_EQ(chdir(saved_directory_), 0);
    TreeFileTest::TearDown();
  }

  // A command server in directory, as the program's, with a client.
  void StartServer(const std::string& directory) {
    ASSERT_EQ(chdir(directory.c_str()), 0);
    server_ = net::CreateCommandServer(0, kStaged);
    client_ = std::make_unique<net::testing::Client>(server_->Port());
    command_server = server_.get();
  }
  void StopServer() {
    command_server = nullptr;
    client_.reset();
    server_.reset();
  }

  // A file frame with bytes and a command text, received by the server.
  void Upload(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> frame = net::testing::Header(net::MSG_FILE, bytes.size());
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    net::testing::AppendLittleEndian(frame, 9, 4);
    net::testing::Append(frame, "load_tree");
    net::testing::TestThread writer([&] { net::testing::WriteRaw(client_->socket, frame); });
    const std::optional<net::Message> message = server_->Receive();
    writer.Join();
    ASSERT_TRUE(message);
  }

  std::vector<uint8_t> tree_;
  std::unique_ptr<net::CommandServer> server_;
  std::unique_ptr<net::testing::Client> client_;
  char saved_directory_[4096] = {};
};

TEST_F(ReceivedTreeFileTest, ReadsOnlyTheFileStoredFromTheLastFileFrame) {
  struct Case {
    const char* name;
    // Prepares the server's directory (dir, or dir/sticky) and sends what the client
    // sends; false: not possible here.
    std::function<bool(const TempDir& dir, std::string& server_directory)> prepare;
    std::string reply;
  };
  const auto in = [](const std::string& directory) { return directory + "/" + kStaged; };
  std::vector<std::string> immutable;  // to clear before the directories go
  const std::vector<Case> cases = {
      {"the file the client sent",
       [&](const TempDir&, std::string&) {
         Upload(tree_);
         return true;
       },
       "load_tree ok!\n"},
      {"a tree file nobody sent",
       [&](const TempDir&, std::string& directory) {
         WriteBytes(in(directory), tree_);
         return true;
       },
       kNotThere},
      {"the file sent, loaded already",
       [&](const TempDir&, std::string&) {
         Upload(tree_);
         EXPECT_EQ(Run({"load_tree", "x"}), "load_tree ok!\n");
         return true;
       },
       kNotThere},
      {"the file sent, replaced by another tree file",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         WriteBytes(directory + "/other", tree_);
         return rename((directory + "/other").c_str(), in(directory).c_str()) == 0;
       },
       kNotThere},
      {"the file sent, grown since",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         return static_cast<bool>(std::ofstream(in(directory), std::ios::app) << "more");
       },
       kNotThere},
      {"the file sent, behind a link",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         return rename(in(directory).c_str(), (directory + "/sent").c_str()) == 0 &&
                symlink("sent", in(directory).c_str()) == 0;
       },
       kNotThere},
      {"a FIFO",
       [&](const TempDir&, std::string& directory) { return mkfifo(in(directory).c_str(), 0644) == 0; },
       kNotThere},
      // The upload is refused (as the kernel's fs.protected_regular has it): the file
      // that stays is not the one sent.
      {"another user's tree file in a third user's sticky directory",
       [&](const TempDir& dir, std::string& directory) {
         directory = dir.File("sticky");
         if (mkdir(directory.c_str(), 0755) != 0 || chmod(directory.c_str(), 01777) != 0 ||
             chown(directory.c_str(), kOtherUser, kOtherUser) != 0)
           return false;
         WriteBytes(in(directory), tree_);
         if (chown(in(directory).c_str(), kThirdUser, kThirdUser) != 0) return false;
         StartServer(directory);
         Upload(tree_);
         return true;
       },
       kNotThere},
      // The next upload cannot be stored where the last one still lies.
      {"the file sent before an upload that could not be stored",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         if (geteuid() == 0 ? !SetImmutable(in(directory), true) : chmod(in(directory).c_str(), 0444) != 0)
           return false;
         immutable.push_back(in(directory));
         Upload(tree_);
         return true;
       },
       kNotThere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string directory = dir.path();
    StartServer(directory);
    if (!c.prepare(dir, directory)) {
      std::printf("[ skipped  ] %s: not possible here\n", c.name);
      StopServer();
      for (const std::string& path : immutable) SetImmutable(path, false);
      immutable.clear();
      continue;
    }
    const std::string before = Entry(in(directory));
    std::string reply;
    {
      Watchdog watchdog(in(directory));
      reply = Run({"load_tree", "x"});
      EXPECT_FALSE(watchdog.fired()) << "load_tree blocked";
    }
    EXPECT_EQ(reply, c.reply);
    // A loaded file goes; anything else stays as it was.
    EXPECT_EQ(Entry(in(directory)), c.reply == kNotThere ? before : "nothing");
    StopServer();
    for (const std::string& path : immutable) SetImmutable(path, false);
    immutable.clear();
  }
}

}  // namespace
}  // namespace skarvel::frontend
