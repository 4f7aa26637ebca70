// load_tree in server mode reads the file that the command server stored from the
// client's last file frame, through the descriptor that stored it, and nothing else
// that lies under its name: not another user's file left there when the upload was
// refused (the reply says why it was), not a file that came in its place, a link or a
// FIFO (which would block the server for good). Only the name of the file it loaded
// is removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
const std::string kLoaded = "load_tree ok!\n";

std::string NotStored(int error_number) {
  return "ERROR: load_tree the received file was not stored: can't create file (errno " +
         std::to_string(error_number) + ")\n";
}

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
  // A flop spot (workers take flop trees only) built here and solved a little, to be
  // written as tree files.
  static void SolveFlopSpot() {
    ReleaseTree();
    ClearLines();
    FlopSituation();
    BuildWithVersion(11, kCompressionNone);
    Solve(2);
  }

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
    bool name_removed;  // else the name holds what it held before the load
  };
  const auto in = [](const std::string& directory) { return directory + "/" + kStaged; };
  std::vector<std::function<void()>> restore;  // to undo before the directories go
  const std::vector<Case> cases = {
      {"the file the client sent",
       [&](const TempDir&, std::string&) {
         Upload(tree_);
         return true;
       },
       kLoaded, true},
      {"a tree file nobody sent",
       [&](const TempDir&, std::string& directory) {
         WriteBytes(in(directory), tree_);
         return true;
       },
       kNotThere, false},
      {"the file sent, loaded already",
       [&](const TempDir&, std::string&) {
         Upload(tree_);
         EXPECT_EQ(Run({"load_tree", "x"}), kLoaded);
         return true;
       },
       kNotThere, false},
      // Read through its descriptor, the file sent loads; the other stays.
      {"the file sent, its name taken by another file",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         WriteBytes(directory + "/other", std::vector<uint8_t>(100, 7));
         return rename((directory + "/other").c_str(), in(directory).c_str()) == 0;
       },
       kLoaded, false},
      {"the file sent, grown since",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         return static_cast<bool>(std::ofstream(in(directory), std::ios::app) << "more");
       },
       "ERROR: load_tree file changed since it was stored\n", false},
      {"the file sent, its name now a link",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         WriteBytes(directory + "/other", std::vector<uint8_t>(100, 7));
         return rename(in(directory).c_str(), (directory + "/sent").c_str()) == 0 &&
                symlink("other", in(directory).c_str()) == 0;
       },
       kLoaded, false},
      {"a FIFO",
       [&](const TempDir&, std::string& directory) { return mkfifo(in(directory).c_str(), 0644) == 0; },
       kNotThere, false},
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
       NotStored(EACCES), false},
      // The next upload cannot be stored where the last one still lies: root cannot
      // replace an immutable file (EPERM), another user cannot add a file to a
      // directory it may not write (EACCES).
      {"the file sent before an upload that could not be stored",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         const std::string path = in(directory);
         if (geteuid() == 0) {
           if (!SetImmutable(path, true)) return false;
           restore.push_back([path] { SetImmutable(path, false); });
         } else {
           if (chmod(directory.c_str(), 0555) != 0) return false;
           restore.push_back([directory] { chmod(directory.c_str(), 0755); });
         }
         Upload(tree_);
         return true;
       },
       NotStored(geteuid() == 0 ? EPERM : EACCES), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string directory = dir.path();
    StartServer(directory);
    if (!c.prepare(dir, directory)) {
      std::printf("[ skipped  ] %s: not possible here\n", c.name);
      StopServer();
      for (const auto& undo : restore) undo();
      restore.clear();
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
    EXPECT_EQ(Entry(in(directory)), c.name_removed ? "nothing" : before);
    // No file of the server's is left beside it.
    for (const auto& entry : fs::directory_iterator(directory))
      EXPECT_EQ(entry.path().filename().string().rfind(".skarvel-", 0), std::string::npos) << entry.path();
    StopServer();
    for (const auto& undo : restore) undo();
    restore.clear();
  }
}

// How many times the server's log tells a load_tree that succeeded.
size_t LoadsTold(const std::string& log) {
  size_t count = 0;
  for (size_t at = log.find("< load_tree ok!\n"); at != std::string::npos; at = log.find("< load_tree ok!\n", at + 1))
    ++count;
  return count;
}

// Workers that share their master's working directory, sent two tree files in turn,
// each load the file they were sent every time: no load fails anywhere, each worker
// holds the tree the master holds after each load (a pass on the workers compares the
// loaded files' contents), and nothing is left behind.
TEST_F(ReceivedTreeFileTest, WorkersInOneDirectoryEachLoadTheFileTheyWereSent) {
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  ASSERT_FALSE(programs.empty());
  // Two tree files of one flop spot (workers take flop trees only), told apart by
  // their information lines (and lengths).
  SolveFlopSpot();
  const std::string infos[2] = {"#Type#first", "#Type#the second, longer"};
  std::vector<uint8_t> files[2];
  for (int i = 0; i < 2; ++i) {
    tree_info_lines = {infos[i]};
    files[i] = skarvel::testing::WriteTreeFile({});
  }
  OtherSituation();

  skarvel::testing::MasterProcess master(programs.front());
  const std::string directory = master.dir().path();
  const std::string names[2] = {"first.tree", "second.tree"};
  for (int i = 0; i < 2; ++i) WriteBytes(master.dir().File(names[i]), files[i]);
  std::vector<std::unique_ptr<skarvel::testing::ServerProcess>> workers;
  std::string connect = "connect_to_workers";
  for (int i = 0; i < 3; ++i) {
    workers.push_back(skarvel::testing::StartServer(programs.front(), {"--exit", "--cmd", "set_threads 1"},
                                                    {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", directory}));
    ASSERT_TRUE(workers.back());
    connect += " " + workers.back()->Name() + " 1";
  }
  ASSERT_EQ(master.Run(connect), "connect_to_workers ok!\n");

  constexpr int kLoads = 20;
  for (int load = 0; load < kLoads; ++load) {
    const int i = load % 2;
    SCOPED_TRACE("load " + std::to_string(load) + " of " + names[i]);
    EXPECT_EQ(master.Run("load_tree " + names[i]), "load_tree ok!\n");
    EXPECT_EQ(master.Run("show_tree_info"), infos[i] + "\nEND\n");
    const std::string solved = master.Run("go 1 steps block");
    EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
    EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
  }
  for (const auto& worker : workers) {
    SCOPED_TRACE(worker->Name());
    const std::string log = worker->Log();
    EXPECT_EQ(LoadsTold(log), static_cast<size_t>(kLoads)) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
  }
  // Each loaded file's name went with it; no file of a server's own is left.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(directory)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{names[0], names[1]}));
}

// A worker that cannot store the file it was sent (a directory at its skarvel_temp)
// fails the load the master ran: it is dropped as out of step, the tree dealt to
// both is refused, and a load again solves on the worker that is left.
TEST_F(ReceivedTreeFileTest, WorkerThatFailsTheLoadIsDropped) {
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  ASSERT_FALSE(programs.empty());
  SolveFlopSpot();
  const std::vector<uint8_t> file = skarvel::testing::WriteTreeFile({});
  OtherSituation();

  skarvel::testing::MasterProcess master(programs.front());
  WriteBytes(master.dir().File("spot.tree"), file);
  auto kept = skarvel::testing::StartWorker(programs.front());
  auto failing = skarvel::testing::StartWorker(programs.front());
  ASSERT_TRUE(kept && failing);
  ASSERT_TRUE(fs::create_directory(failing->dir.File("skarvel_temp")));
  ASSERT_EQ(master.Run("connect_to_workers " + kept->Name() + " 1 " + failing->Name() + " 1"),
            "connect_to_workers ok!\n");

  const std::string loaded = master.Run("load_tree spot.tree");
  // The master's own output first, then what its worker said of the line.
  EXPECT_TRUE(loaded.starts_with("load_tree ok!\nworker " + failing->Name() +
                                 ": ERROR: load_tree the received file was not stored"))
      << loaded;
  EXPECT_TRUE(loaded.ends_with("\nERROR: load_tree worker " + failing->Name() + " is out of step (it failed the line)\n"))
      << loaded;
  EXPECT_EQ(master.Run("go 1 steps block"), "ERROR: go tree built before a worker was lost: build it again\n");
  EXPECT_EQ(master.Run("load_tree spot.tree"), "load_tree ok!\n");
  const std::string solved = master.Run("go 1 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
}

}  // namespace
}  // namespace skarvel::frontend
