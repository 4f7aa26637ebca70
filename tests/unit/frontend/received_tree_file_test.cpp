// load_tree in server mode reads the file that the command server stored from the
// client's last file frame, through the descriptor that stored it, and nothing else
// that lies under its name: not another user's file that the upload left in place,
// not a file that came in its place, a link or a FIFO (which would block the server
// for good). An upload never takes a file of the user's, and only the name of the
// file it stored is removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// Waits until a file written now gets another modification time than the file at
// path (times move in coarse steps); false when that does not come within seconds.
bool ClockPassed(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return false;
  const std::string probe = fs::path(path).parent_path() / "clock_probe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool passed = false;
  while (!passed && std::chrono::steady_clock::now() < deadline) {
    std::ofstream(probe) << "tick";
    struct stat now {};
    passed = stat(probe.c_str(), &now) == 0 && (now.st_mtim.tv_sec != file.st_mtim.tv_sec ||
                                                  now.st_mtim.tv_nsec != file.st_mtim.tv_nsec);
  }
  unlink(probe.c_str());
  return passed;
}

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
      // Bytes written into the file sent make it the writer's: it is neither loaded
      // nor removed, now or when the server lets it go.
      {"the file sent, grown since",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         return static_cast<bool>(std::ofstream(in(directory), std::ios::app) << "more");
       },
       "ERROR: load_tree file changed since it was stored\n", false},
      {"the file sent, written over at its length",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         if (!ClockPassed(in(directory))) return false;
         std::vector<uint8_t> other = tree_;
         other.back() ^= 1;
         WriteBytes(in(directory), other);
         return true;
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
      // Another user's file at the name stays, and the upload, stored under a name of
      // its own, loads.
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
       kLoaded, false},
      // The next upload cannot be stored in the directory where the last one lies:
      // root cannot add a file to an immutable directory (EPERM), another user to a
      // directory it may not write (EACCES). Nor can the last one be removed there.
      {"the file sent before an upload that could not be stored",
       [&](const TempDir&, std::string& directory) {
         Upload(tree_);
         if (geteuid() == 0) {
           if (!SetImmutable(directory, true)) return false;
           restore.push_back([directory] { SetImmutable(directory, false); });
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
    // Nor does the server take what is at the name when it lets its upload go.
    StopServer();
    EXPECT_EQ(Entry(in(directory)), c.name_removed ? "nothing" : before) << "once the server let go";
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

// What a directory holds: each name with its kind and, for a file, its inode and
// bytes; for a link, where it leads.
std::map<std::string, std::string> Contents(const std::string& directory) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string& what = contents[entry.path().filename().string()];
    if (S_ISLNK(info.st_mode)) {
      what = "link to " + fs::read_symlink(path).string();
    } else if (S_ISREG(info.st_mode)) {
      what = "file, inode " + std::to_string(info.st_ino) + ": " + FileText(path);
    } else {
      what = "other";
    }
  }
  return contents;
}

// The names by which two listings differ.
std::string Difference(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [name, what] : before) {
    const auto now = after.find(name);
    if (now == after.end()) text += name + " gone; ";
    else if (now->second != what) text += name + " changed; ";
  }
  for (const auto& [name, what] : after)
    if (!before.count(name)) text += name + " left (" + what.substr(0, 40) + ")" + "; ";
  return text;
}

// A framed client of a server alone.
std::string Command(net::testing::Client& client, const std::string& text) {
  EXPECT_TRUE(net::WriteTextMessage(client.socket, net::MSG_COMMAND, text));
  for (;;) {
    const net::testing::Frame frame = net::testing::ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds);
    if (!frame.read) return "<none>";
    if (frame.type != net::MSG_NOTICE) return frame.text;
  }
}

// An upload never takes a file of the user's: with "skarvel_temp" a file of the
// user's in the directory of a master and two workers (its lines typed, or from a
// script) or of a server alone, every load leaves each file of the user's as it was,
// whatever links lead to it: loading another file, a link to it, the file itself, a
// file that does not load, and an upload that cannot be stored after one that was. Each load that
// succeeds loads the file sent (the workers' pass compares it with the master's), and
// once the servers have let their uploads go (a load, the next upload, their end),
// nothing stored is left.
TEST_F(ReceivedTreeFileTest, UploadsNeverTakeAUsersFile) {
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  ASSERT_FALSE(programs.empty());
  SolveFlopSpot();
  tree_info_lines = {"#Type#another file"};
  const std::vector<uint8_t> other = skarvel::testing::WriteTreeFile({});
  tree_info_lines = {"#Type#the user's"};
  const std::vector<uint8_t> users = skarvel::testing::WriteTreeFile({});
  OtherSituation();
  // Begins as a tree file does, and is none.
  std::vector<uint8_t> bad(100000);
  for (size_t i = 0; i < bad.size(); ++i) bad[i] = static_cast<uint8_t>(i * 29 + 3);
  const uint8_t head[8] = {'Q', 'K', '7', ':', 0x0c, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), bad.begin());
  // The servers store no file longer than the limit: the big one, no tree file
  // either, cannot be stored.
  const bool limited = fs::exists("/usr/bin/prlimit");
  const size_t limit = 2 * std::max(other.size(), users.size());
  ASSERT_LT(bad.size(), limit);
  std::vector<uint8_t> big = bad;
  big.resize(limit + 4096, 1);

  struct Load {
    std::string file;
    std::string info;  // of the file loaded; empty: the load fails everywhere
  };
  struct Case {
    const char* name;
    bool users_staged;  // "skarvel_temp" is the user's copy of a tree file
    std::vector<Load> loads;
    bool kept_after;  // an upload is kept after the loads (for another try) until its server ends
    bool needs_limit;
  };
  const std::vector<Case> cases = {
      {"another file loaded", true, {{"other.tree", "#Type#another file"}}, false, false},
      {"a link to the user's file loaded", true, {{"link.tree", "#Type#the user's"}}, false, false},
      {"the user's file loaded", true, {{kStaged, "#Type#the user's"}}, false, false},
      {"a file that does not load", true, {{"bad.tree", ""}}, true, false},
      {"an upload not stored after one stored", false, {{"bad.tree", ""}, {"big.tree", ""}}, false, true},
  };
  enum Mode { kTyped, kScripted, kAlone };
  for (const Mode mode : {kTyped, kScripted, kAlone}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode == kTyped ? "typed, " : mode == kScripted ? "scripted, " : "alone, ") + c.name);
      if (c.needs_limit && !limited) {
        std::printf("[ skipped  ] %s: no prlimit here\n", c.name);
        continue;
      }
      std::unique_ptr<skarvel::testing::MasterProcess> master;
      TempDir own_directory;
      if (mode != kAlone) master = std::make_unique<skarvel::testing::MasterProcess>(programs.front());
      const std::string directory = master ? master->dir().path() : own_directory.path();
      const auto file = [&](const std::string& name) { return directory + "/" + name; };
      WriteBytes(file("other.tree"), other);
      WriteBytes(file("bad.tree"), bad);
      WriteBytes(file("big.tree"), big);
      if (c.users_staged) WriteBytes(file(kStaged), users);
      ASSERT_EQ(symlink(kStaged, file("link.tree").c_str()), 0);
      for (size_t i = 0; i < c.loads.size(); ++i)
        std::ofstream(file("load" + std::to_string(i) + ".txt")) << "load_tree " << c.loads[i].file << "\n";

      std::vector<std::string> prefix;
      if (limited) prefix = {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit)};
      std::vector<std::unique_ptr<skarvel::testing::ServerProcess>> servers;
      std::string connect = "connect_to_workers";
      for (int i = 0; i < (master ? 2 : 1); ++i) {
        servers.push_back(skarvel::testing::StartServer(programs.front(), {"--exit", "--cmd", "set_threads 1"},
                                                        prefix, directory));
        ASSERT_TRUE(servers.back());
        connect += " " + servers.back()->Name() + " 1";
      }
      std::unique_ptr<net::testing::Client> client;
      if (master) {
        ASSERT_EQ(master->Run(connect), "connect_to_workers ok!\n");
      } else {
        client = std::make_unique<net::testing::Client>(servers[0]->port);
      }
      const std::map<std::string, std::string> before = Contents(directory);

      for (size_t i = 0; i < c.loads.size(); ++i) {
        const Load& load = c.loads[i];
        SCOPED_TRACE("load_tree " + load.file);
        std::string output;
        if (mode == kTyped) {
          output = master->Run("load_tree " + load.file);
        } else if (mode == kScripted) {
          output = master->Run("load_script load" + std::to_string(i) + ".txt");
        } else {
          ASSERT_TRUE(net::WriteFileMessage(client->socket, file(load.file), "load_tree " + load.file));
          output = net::testing::ReadFrame(client->socket, skarvel::testing::kReplyMilliseconds).text;
        }
        if (load.info.empty()) {
          EXPECT_NE(output.find("ERROR: load_tree"), std::string::npos) << output;
          EXPECT_EQ(output.find("ok!"), std::string::npos) << output;
          continue;
        }
        EXPECT_EQ(output, "load_tree ok!\n");
        const std::string info = load.info + "\nEND\n";
        if (master) {
          EXPECT_EQ(master->Run("show_tree_info"), info);
          const std::string solved = master->Run("go 1 steps block");
          EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
          EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
        } else {
          EXPECT_EQ(Command(*client, "show_tree_info"), info);
        }
      }
      if (!c.kept_after) {
        EXPECT_EQ(Difference(before, Contents(directory)), "") << "while the servers run";
      }

      // The workers end as their master goes, the server alone as its client tells it.
      if (master) {
        master->Type("exit");
      } else {
        ASSERT_TRUE(net::WriteTextMessage(client->socket, net::MSG_COMMAND, "exit"));
      }
      for (const auto& server : servers) {
        const int status = server->process.WaitExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << server->Log();
      }
      EXPECT_EQ(Difference(before, Contents(directory)), "") << "once the servers have ended";
    }
  }
}

// A worker that cannot store the file it was sent (longer than its file-size limit)
// fails the load the master ran: it is dropped as out of step, the tree dealt to
// both is refused, and a load again solves on the worker that is left.
TEST_F(ReceivedTreeFileTest, WorkerThatFailsTheLoadIsDropped) {
  // Skipped before anything starts.
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit here";
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  ASSERT_FALSE(programs.empty());
  SolveFlopSpot();
  const std::vector<uint8_t> file = skarvel::testing::WriteTreeFile({});
  OtherSituation();

  skarvel::testing::MasterProcess master(programs.front());
  WriteBytes(master.dir().File("spot.tree"), file);
  auto kept = skarvel::testing::StartWorker(programs.front());
  auto failing = skarvel::testing::StartServer(programs.front(), {"--exit", "--cmd", "set_threads 1"},
                                               {"/usr/bin/prlimit", "--fsize=" + std::to_string(file.size() / 2)});
  ASSERT_TRUE(kept && failing);
  ASSERT_EQ(master.Run("connect_to_workers " + kept->Name() + " 1 " + failing->Name() + " 1"),
            "connect_to_workers ok!\n");

  const std::string loaded = master.Run("load_tree spot.tree");
  // The master's own output first, then what its worker said of the line.
  EXPECT_TRUE(loaded.starts_with("load_tree ok!\nworker " + failing->Name() +
                                 ": ERROR: load_tree the received file was not stored"))
      << loaded;
  EXPECT_TRUE(loaded.ends_with("\nERROR: load_tree worker " + failing->Name() + " is out of step (it failed the line)\n"))
      << loaded;
  EXPECT_EQ(master.Run("go 1 steps block"),
            "ERROR: go tree built or loaded before a worker was lost: build or load it again\n");
  EXPECT_EQ(master.Run("load_tree spot.tree"), "load_tree ok!\n");
  const std::string solved = master.Run("go 1 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
}

}  // namespace
}  // namespace skarvel::frontend
