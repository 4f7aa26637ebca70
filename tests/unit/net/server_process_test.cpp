// The programs in server mode, driven by a framed client of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/sha1_digest.h"
#include "net/tcp/command_server.h"
#include "net/tcp/remote_client.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::net {
namespace {

using skarvel::testing::AwaitLog;
using skarvel::testing::ChildProcess;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartServer;
using testing::Client;
using testing::Frame;
using testing::ReadFrame;

// Sends a command and returns its reply, passing the notices that come first.
std::string Command(Client& client, const std::string& text, std::vector<std::string>* notices = nullptr) {
  return testing::Command(client, text, skarvel::testing::kReplyMilliseconds, notices);
}

// Whether this build (and so the programs) runs under a sanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

class ServerProcessTest : public ::testing::TestWithParam<std::string> {};

// Replies, the empty command, comment lines, payload commands, notices of a
// running solve, and a client after the first one finding the same state.
TEST_P(ServerProcessTest, ServesOneClientAfterAnother) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  {
    Client client(server->port);
    EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
    // An empty or blank command gets an empty reply and ends nothing.
    EXPECT_EQ(Command(client, ""), "");
    EXPECT_EQ(Command(client, "   "), "");
    EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
    // "#" lines that show_tree_info lets through stay out of later replies.
    EXPECT_EQ(Command(client, "add_info_line #info"), "add_info_line ok!\n");
    EXPECT_EQ(Command(client, "show_tree_info"), "#info\nEND\n");
    EXPECT_EQ(Command(client, "echo #leak"), "");
    // Quiet commands are not echoed on the server's console.
    const Bytes payload(1000, 3);
    ASSERT_TRUE(WritePayloadMessage(client.socket, payload, "ping"));
    const Frame pong = ReadFrame(client.socket);
    EXPECT_EQ(pong.text, "ping ok!\n");
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) Command(client, line);
    EXPECT_EQ(Command(client, "set_info_freq 2"), "set_info_freq ok!\n");
    EXPECT_EQ(Command(client, "build_tree"), "build_tree ok!\n");
    std::vector<std::string> notices;
    EXPECT_EQ(Command(client, "go 4 steps", &notices), "go ok!\n");
    // The solver's messages arrive as notices, also after the reply.
    for (int i = 0; i < 100 && (notices.empty() || notices.back().find("SOLVER: stopped") == std::string::npos);
         ++i) {
      const Frame frame = ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds);
      ASSERT_TRUE(frame.read);
      ASSERT_EQ(frame.type, MSG_NOTICE);
      notices.push_back(frame.text);
    }
    ASSERT_GE(notices.size(), 3u);
    EXPECT_EQ(notices.front(), "SOLVER: started\n");
    EXPECT_EQ(notices[1].rfind("SOLVER:\nrunning time: ", 0), 0u) << notices[1];
    EXPECT_EQ(notices.back(), "SOLVER: stopped (required number of steps done)\n");
  }
  Client next(server->port);
  EXPECT_EQ(Command(next, "is_tree_present"), "true\n");
  const std::string log = server->Log();
  EXPECT_NE(log.find("> is_ready\n< is_ready ok!\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("> ping"), std::string::npos);
  EXPECT_NE(log.find("client disconnected"), std::string::npos);
}

// A file frame's body lands in "skarvel_temp" in the server's directory before its
// command runs.
TEST_P(ServerProcessTest, FileFrameIsStagedInSkarvelTemp) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  skarvel::testing::TempDir source;
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 7);
  std::ofstream(source.File("tree"), std::ios::binary) << content;
  Client client(server->port);
  ASSERT_TRUE(WriteFileMessage(client.socket, source.File("tree"), "is_ready"));
  EXPECT_EQ(ReadFrame(client.socket).text, "is_ready ok!\n");
  EXPECT_EQ(Sha1Digest::FromFile(server->dir.File("skarvel_temp")), Sha1Digest::FromFile(source.File("tree")));
}

// Names in a directory that are no log, sorted.
std::vector<std::string> NamesBesideTheLog(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename() != "log") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What another local user may leave at "skarvel_temp" in the server's directory (a
// FIFO, a link to a file of the server's user) neither blocks a server started with
// --exit nor receives the upload, nor gives way to it: the upload keeps a name of
// its own, which goes when the server ends as its client goes.
TEST_P(ServerProcessTest, FileFrameLeavesAFifoOrLinkAtSkarvelTemp) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    auto server = StartServer(GetParam(), {"--exit"});
    ASSERT_TRUE(server);
    const std::string staged = server->dir.File("skarvel_temp");
    std::ofstream(server->dir.File("precious")) << "precious";
    if (fifo) {
      ASSERT_EQ(::mkfifo(staged.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::symlink("precious", staged.c_str()), 0);
    }
    skarvel::testing::TempDir source;
    std::ofstream(source.File("upload")) << "uploaded bytes";
    {
      Client client(server->port);
      ASSERT_TRUE(WriteFileMessage(client.socket, source.File("upload"), "is_ready"));
      const Frame reply = ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds);
      EXPECT_TRUE(reply.read) << "the server blocked";
      EXPECT_EQ(reply.text, "is_ready ok!\n");
      const std::vector<std::string> names = NamesBesideTheLog(server->dir.path());
      ASSERT_EQ(names.size(), 3u);
      EXPECT_EQ(names[0].rfind(".skarvel-", 0), 0u) << names[0];
      EXPECT_EQ(skarvel::testing::FileText(server->dir.File(names[0])), "uploaded bytes");
    }
    EXPECT_EQ(server->process.WaitExit(), 0) << "a server started with --exit ends when its client goes";
    EXPECT_EQ(skarvel::testing::FileText(server->dir.File("precious")), "precious");
    EXPECT_EQ(std::filesystem::is_symlink(staged), !fifo);
    EXPECT_EQ(std::filesystem::is_fifo(staged), fifo);
    EXPECT_EQ(NamesBesideTheLog(server->dir.path()), (std::vector<std::string>{"precious", "skarvel_temp"}));
  }
}

// load_tree reads the file stored from the last file frame, and nothing else that lies
// at "skarvel_temp": a FIFO put there does not block the server, a file put in the
// place of the one sent is not read (the one sent is) nor removed. Any word names the
// file sent.
TEST_P(ServerProcessTest, FileFrameLoadTreeReadsOnlyTheFileStored) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  const std::string staged = server->dir.File("skarvel_temp");
  const std::string not_there = "ERROR: load_tree can't open file (errno 2)\n";
  Client client(server->port);
  ASSERT_EQ(::mkfifo(staged.c_str(), 0644), 0);
  EXPECT_EQ(Command(client, "load_tree skarvel_temp"), not_there);
  ASSERT_EQ(std::remove(staged.c_str()), 0);
  // Not a tree file: read, refused, and kept.
  skarvel::testing::TempDir source;
  std::ofstream(source.File("upload")) << "uploaded bytes";
  ASSERT_TRUE(WriteFileMessage(client.socket, source.File("upload"), "load_tree x"));
  EXPECT_EQ(ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds).text, "ERROR: load_tree invalid file\n");
  EXPECT_EQ(Command(client, "load_tree y"), "ERROR: load_tree invalid file\n");
  std::ofstream(server->dir.File("other")) << "other bytes";
  ASSERT_EQ(std::rename(server->dir.File("other").c_str(), staged.c_str()), 0);
  EXPECT_EQ(Command(client, "load_tree x"), "ERROR: load_tree invalid file\n");
  EXPECT_EQ(skarvel::testing::FileText(staged), "other bytes");
  EXPECT_TRUE(server->process.Running());
}

// An upload takes no space for bytes that have not come: a client that announces a
// large file and stalls holds no more than what it sent. (The upload is written
// under a name of its own until it is whole: every file of the directory counts.)
TEST_P(ServerProcessTest, FileFrameTakesNoSpaceAheadOfItsBytes) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  Client client(server->port);
  EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
  std::vector<uint8_t> bytes = testing::Header(MSG_FILE, uint64_t{90} << 20);
  testing::Append(bytes, "abc");
  testing::WriteRaw(client.socket, bytes);
  // Watched from the moment the server has made the file (within the bound) for half
  // a second more: it must stay small.
  uint64_t most = 0;
  int64_t seen = -1;
  for (const int64_t deadline = skarvel::testing::Now() + skarvel::testing::kReplyMilliseconds;
       skarvel::testing::Now() < (seen < 0 ? deadline : seen + 500);) {
    for (const auto& entry : std::filesystem::directory_iterator(server->dir.path())) {
      struct stat info {};
      if (entry.path().filename() == "log" || ::lstat(entry.path().c_str(), &info) != 0) continue;
      if (seen < 0) seen = skarvel::testing::Now();
      most = std::max(most, static_cast<uint64_t>(info.st_blocks) * 512);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(seen, 0) << "no file was made";
  EXPECT_LT(most, uint64_t{1} << 20);
}

// However few descriptors the server may have (ulimit -n), an upload cut off in its
// body leaves no part of itself, and the whole upload before it is let go: no file
// is left.
TEST_P(ServerProcessTest, FileFrameCutShortLeavesNoPartWhenDescriptorsRunShort) {
  skarvel::testing::TempDir source;
  std::string whole(300000, '\0');
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i * 7 + i / 13);
  std::ofstream(source.File("upload"), std::ios::binary) << whole;
  for (int limit = 9; limit <= 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    auto server = StartServer(GetParam(), {},
                              {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"", "sh"});
    ASSERT_TRUE(server);
    try {
      Client client(server->port);
      ASSERT_TRUE(WriteFileMessage(client.socket, source.File("upload"), "is_ready"));
      EXPECT_EQ(ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds).text, "is_ready ok!\n");
      std::vector<uint8_t> bytes = testing::Header(MSG_FILE, whole.size());
      testing::Append(bytes, whole.substr(0, 200000));
      testing::WriteRaw(client.socket, bytes);
      // Cut off while the server reads it: a frame the server had not begun to read
      // when its client left would not be read at all.
      for (const int64_t deadline = skarvel::testing::Now() + skarvel::testing::kReplyMilliseconds;
           !skarvel::testing::AllSentReadAt(client.socket.native_handle(), server->port) &&
           server->process.Running() && skarvel::testing::Now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } catch (const std::system_error& error) {
      std::printf("[ note     ] ulimit -n %d: %s\n", limit, error.what());
    }
    if (!AwaitLog(*server, "client disconnected")) {
      // A sanitizer's own checks need descriptors too: one that finds none ends the program.
      if (!kSanitized || server->process.Running()) ADD_FAILURE() << server->Log();
      continue;
    }
    EXPECT_EQ(NamesBesideTheLog(server->dir.path()), std::vector<std::string>{});
  }
}

// A server whose user makes read-only files (umask 0277), and that finds a read-only
// file of its own at "skarvel_temp", stores every upload under a name of its own
// and leaves that file as it is.
TEST_P(ServerProcessTest, FileFrameKeepsAReadOnlyFileOfItsOwn) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root to run the server as another user";
  auto server = StartServer(GetParam(), {},
                            {"/bin/sh", "-c",
                             "chown 4242:4242 . && printf stale > skarvel_temp && chown 4242:4242 skarvel_temp && "
                             "chmod 0444 skarvel_temp && umask 0277 && "
                             "exec /usr/bin/setpriv --reuid 4242 --regid 4242 --clear-groups \"$@\"",
                             "sh"});
  ASSERT_TRUE(server);
  skarvel::testing::TempDir source;
  Client client(server->port);
  for (const std::string text : {"the first upload", "second"}) {
    std::ofstream(source.File("upload")) << text;
    ASSERT_TRUE(WriteFileMessage(client.socket, source.File("upload"), "is_ready"));
    EXPECT_EQ(ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds).text, "is_ready ok!\n");
    const std::vector<std::string> names = NamesBesideTheLog(server->dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "skarvel_temp");
    EXPECT_EQ(skarvel::testing::FileText(server->dir.File(names[0])), text);
    EXPECT_EQ(skarvel::testing::FileText(server->dir.File("skarvel_temp")), "stale");
  }
  EXPECT_EQ(server->Log().find("can't write file"), std::string::npos) << server->Log();
}

// In a sticky directory every user may write (as /tmp), the directory owner's
// "skarvel_temp" is kept from a server of a third user and from one of root alike:
// the upload is stored under a name of its own, and load_tree reads it.
TEST_P(ServerProcessTest, FileFrameKeepsTheDirectoryOwnersFile) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root to run the server as another user";
  for (const bool third_user : {true, false}) {
    SCOPED_TRACE(third_user ? "server of a third user" : "server of root");
    const std::string as_user = third_user ? "exec /usr/bin/setpriv --reuid 4243 --regid 4243 --clear-groups \"$@\""
                                           : "exec \"$@\"";
    auto server = StartServer(GetParam(), {},
                              {"/bin/sh", "-c",
                               "chown 4242:4242 . && chmod 1777 . && printf theirs > skarvel_temp && "
                               "chown 4242:4242 skarvel_temp && " + as_user,
                               "sh"});
    ASSERT_TRUE(server);
    const std::string staged = server->dir.File("skarvel_temp");
    skarvel::testing::TempDir source;
    std::ofstream(source.File("upload")) << "uploaded bytes";
    Client client(server->port);
    ASSERT_TRUE(WriteFileMessage(client.socket, source.File("upload"), "load_tree x"));
    const Frame reply = ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds);
    EXPECT_EQ(reply.text, "ERROR: load_tree invalid file\n");
    EXPECT_EQ(skarvel::testing::FileText(staged), "theirs");
    EXPECT_EQ(server->Log().find("can't write file"), std::string::npos) << server->Log();
    const std::vector<std::string> names = NamesBesideTheLog(server->dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "skarvel_temp");
    EXPECT_EQ(skarvel::testing::FileText(server->dir.File(names[0])), "uploaded bytes");
  }
}

// On a file system that counts no blocks (ramfs, here mounted in a user and mount
// namespace of the server's own) an upload is stored and read, not taken for one
// too large.
TEST_P(ServerProcessTest, FileFrameIsStoredOnAFileSystemWithoutBlockCounts) {
  skarvel::testing::TempDir probe;
  ChildProcess mount;
  if (!std::filesystem::exists("/usr/bin/unshare") ||
      !mount.Start({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", "mount -t ramfs none \"$0\"", probe.path()},
                   probe.path(), probe.File("log")) ||
      mount.WaitExit() != 0)
    GTEST_SKIP() << "no ramfs of its own here";
  auto server =
      StartServer(GetParam(), {},
                  {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                   "mount -t ramfs none \"$PWD\" && cd \"$PWD\" && exec \"$@\"", "sh"});
  ASSERT_TRUE(server);
  skarvel::testing::TempDir source;
  std::ofstream(source.File("upload")) << "not a tree file";
  Client client(server->port);
  ASSERT_TRUE(WriteFileMessage(client.socket, source.File("upload"), "load_tree x"));
  EXPECT_EQ(ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds).text, "ERROR: load_tree invalid file\n");
  EXPECT_EQ(server->Log().find("can't write file"), std::string::npos) << server->Log();
}

// A worker's server shows a master that it is alive while a command runs long: an
// empty notice about every second until the reply. A server that is no worker
// sends its clients none. Two beats are asked of a command that runs four and a half
// seconds, so that beats a loaded machine delays still count.
TEST_P(ServerProcessTest, WorkerSendsHeartbeatsWhileBusy) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  Client client(server->port);
  std::vector<std::string> notices;
  EXPECT_EQ(Command(client, "sleep 2500", &notices), "");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(Command(client, "init_worker 0 1"), "init_worker ok!\n");
  EXPECT_EQ(Command(client, "sleep 4500", &notices), "");
  EXPECT_GE(notices.size(), 2u);
  for (const std::string& notice : notices) EXPECT_EQ(notice, "");
}

// A server whose master has gone serves the next client as a plain client: its
// variables are expanded and its labels taken, no heartbeat goes to it, and the file
// the master sent last is no longer there to load. The tree
// it held as the master's worker (storage for its own subgames only) is neither
// solved nor queried as a whole one: each gives an error line, and a build makes a
// whole tree that solves.
TEST_P(ServerProcessTest, ServerWhoseMasterLeftServesAPlainClient) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  skarvel::testing::TempDir source;
  std::ofstream(source.File("upload")) << "a file of the master's";
  {
    Client master(server->port);
    EXPECT_EQ(Command(master, "init_worker 0 1"), "init_worker ok!\n");
    ASSERT_TRUE(WriteFileMessage(master.socket, source.File("upload"), "is_ready"));
    EXPECT_EQ(ReadFrame(master.socket).text, "is_ready ok!\n");
  }
  {
    Client next(server->port);
    // The file the master sent went with it.
    EXPECT_EQ(Command(next, "load_tree x"), "ERROR: load_tree can't open file (errno 2)\n");
    EXPECT_TRUE(NamesBesideTheLog(server->dir.path()).empty());
    EXPECT_EQ(Command(next, "set_value a 7"), "set_value ok!\n");
    EXPECT_EQ(Command(next, "echo $a"), "7\n");
    EXPECT_EQ(Command(next, "skip_if_done . here"), "skip_if_done ok!\n");
    EXPECT_EQ(Command(next, "echo skipped"), "");
    EXPECT_EQ(Command(next, "LABEL: here"), "");
    EXPECT_EQ(Command(next, "echo taken"), "taken\n");
    std::vector<std::string> notices;
    EXPECT_EQ(Command(next, "sleep 2500", &notices), "");
    EXPECT_TRUE(notices.empty()) << notices.size() << " heartbeats";
  }
  {
    // The first of two workers, sent a spot and its build.
    Client master(server->port);
    EXPECT_EQ(Command(master, "init_worker 0 1 1"), "init_worker ok!\n");
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) Command(master, line);
    EXPECT_EQ(Command(master, "build_tree"), "build_tree ok!\n");
  }
  Client next(server->port);
  for (const char* line : {"go 1 steps block", "calc_results", "show_strategy r:0"}) {
    SCOPED_TRACE(line);
    const std::string reply = Command(next, line);
    EXPECT_EQ(reply.rfind("ERROR: ", 0), 0u) << reply;
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1) << reply;
  }
  // The spot went with the master: the worker is as it started, and builds once told the spot.
  EXPECT_EQ(Command(next, "build_tree"), "ERROR: build_tree ranges not set\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) Command(next, line);
  EXPECT_EQ(Command(next, "build_tree"), "build_tree ok!\n");
  const std::string solved = Command(next, "go 1 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
}

// The lines of a spot whose solve runs for minutes on one thread: the small spot's
// lines with every combination in both ranges, stored without compression (whose
// iteration cap would end it sooner), built, to be solved to accuracy 0.
std::vector<std::string> LongSolveSpot() {
  std::vector<std::string> lines = skarvel::testing::SmallFlopSpot();
  std::string every;
  for (int i = 0; i < 1326; ++i) every += " 1";
  lines[0] = "set_range OOP" + every;
  lines[1] = "set_range IP" + every;
  lines.insert(lines.end(), {"set_compression none", "build_tree", "set_accuracy 0"});
  return lines;
}

// A client's tree, and a solve it left running, belong to no later client: one that
// makes itself a worker (init_worker typed by hand) or a master that connects and
// leaves neither frees the tree nor ends the solve, and the server lives on. The
// solve still runs when the last client stops it, so it ran throughout.
TEST_P(ServerProcessTest, ASolveLeftRunningOutlivesLaterClientsAndMasters) {
  auto server = StartServer(GetParam(), {"--cmd", "set_threads 1"});
  ASSERT_TRUE(server);
  {
    Client first(server->port);
    for (const std::string& line : LongSolveSpot()) Command(first, line);
    EXPECT_EQ(Command(first, "go"), "go ok!\n");
  }
  {
    Client hand_typed(server->port);
    EXPECT_EQ(Command(hand_typed, "init_worker 0 1"), "ERROR: init_worker Can't do that when solver is running\n");
  }
  {
    skarvel::testing::MasterProcess master(GetParam());
    const std::string connect = master.Run("connect_to_workers " + server->Name() + " 1");
    EXPECT_NE(connect.find("refused init_worker: Can't do that when solver is running"), std::string::npos)
        << connect;
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) master.Run(line);
    EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
    EXPECT_TRUE(master.Quit());
  }
  Client last(server->port);
  EXPECT_EQ(Command(last, "is_tree_present"), "true\n");
  std::vector<std::string> notices;
  EXPECT_EQ(Command(last, "stop", &notices), "stop ok!\n");
  EXPECT_EQ(Command(last, "wait_for_solver", &notices), "");
  EXPECT_NE(std::find(notices.begin(), notices.end(), "SOLVER: stopped (requested)\n"), notices.end());
  const std::string results = Command(last, "calc_results");
  EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
  EXPECT_TRUE(server->process.Running());
}

// The address of a client's end of its connection, as the server names the client.
std::string LocalAddress(const Client& client) {
  const asio::ip::tcp::endpoint local = client.socket.local_endpoint();
  return local.address().to_string() + ":" + std::to_string(local.port());
}

// A client that left while its go ... block runs keeps the server until the solve
// ends: a client that connects meanwhile is told at once, well within the time a
// master waits on a silent worker, whom it waits for and that this one has left.
TEST_P(ServerProcessTest, AClientThatLeftWhileItsSolveRunsIsNamedInTheBusyNotice) {
  auto server = StartServer(GetParam(), {"--cmd", "set_threads 1"});
  ASSERT_TRUE(server);
  std::string departed;
  {
    Client first(server->port);
    departed = LocalAddress(first);
    for (const std::string& line : LongSolveSpot()) Command(first, line);
    ASSERT_TRUE(WriteTextMessage(first.socket, MSG_COMMAND, "go 600 seconds block"));
    EXPECT_EQ(ReadFrame(first.socket, skarvel::testing::kReplyMilliseconds).text, "SOLVER: started\n");
  }
  Client next(server->port);
  const Frame notice = ReadFrame(next.socket, static_cast<int>(kWorkerSilenceLimit.count() / 2));
  ASSERT_TRUE(notice.read) << "no notice";
  EXPECT_EQ(notice.type, MSG_NOTICE);
  EXPECT_EQ(notice.text, "busy with another client " + departed + " (it has left; its command is still running)\n");
}

// Connections that came and went while a client is served hold no place among those
// that wait: however many filled the queue, one that comes next is told at once whom
// it waits for.
TEST_P(ServerProcessTest, ConnectionsThatCameAndWentKeepNoneFromTheBusyNotice) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  Client holder(server->port);
  EXPECT_EQ(Command(holder, "is_ready"), "is_ready ok!\n");
  const std::string busy = std::string(kBusyNotice) + LocalAddress(holder) + "\n";
  {
    std::vector<std::unique_ptr<Client>> passing;
    for (size_t i = 0; i < kMaxWaitingClients + 8; ++i) passing.push_back(std::make_unique<Client>(server->port));
    // The queue is full (each taken in is told); the rest wait in the listen backlog.
    for (size_t i = 0; i < kMaxWaitingClients; ++i)
      EXPECT_EQ(ReadFrame(passing[i]->socket, skarvel::testing::kReplyMilliseconds).text, busy) << i;
  }
  Client next(server->port);
  const Frame notice = ReadFrame(next.socket, static_cast<int>(kWorkerSilenceLimit.count() / 2));
  ASSERT_TRUE(notice.read) << "no notice";
  EXPECT_EQ(notice.text, busy);
  EXPECT_EQ(Command(holder, "is_ready"), "is_ready ok!\n");
}

// A client that leaves has none of the commands it sent that the server had not read
// run. The server is stopped while it waits for the client's next command, sent two
// and resumed once the client has gone: the read under way takes the first, and the
// second, which it would read after the client left, does not run.
TEST_P(ServerProcessTest, CommandsAClientLeftUnreadDoNotRun) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  const pid_t pid = server->process.pid();
  {
    Client first(server->port);
    EXPECT_EQ(Command(first, "is_ready"), "is_ready ok!\n");
    bool receiving = false;
    for (const int64_t deadline = skarvel::testing::Now() + skarvel::testing::kReplyMilliseconds;
         !receiving && skarvel::testing::Now() < deadline;) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      ASSERT_TRUE(skarvel::testing::AwaitStopped(pid, skarvel::testing::kReplyMilliseconds));
      receiving = skarvel::testing::StoppedWhileReceiving(pid);
      if (receiving) break;
      ::kill(pid, SIGCONT);
      std::this_thread::yield();
    }
    ASSERT_TRUE(receiving);
    ASSERT_TRUE(WriteTextMessage(first.socket, MSG_COMMAND, "set_value a read"));
    ASSERT_TRUE(WriteTextMessage(first.socket, MSG_COMMAND, "set_value b left_unread"));
    first.socket.close();
    ::kill(pid, SIGCONT);
  }
  Client next(server->port);
  EXPECT_EQ(Command(next, "echo $b"), "$b\n");
  EXPECT_TRUE(server->process.Running());
}

// A client that makes itself a worker and leaves frees only what was dealt for it: a
// tree an earlier client built and solved whole is set aside while it is a worker
// (its lines find no tree, and none touches that one) and stays for the next client,
// with its figures, lines and information lines.
TEST_P(ServerProcessTest, AWorkerIdentityThatLeftKeepsAnEarlierClientsTree) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  std::string solved;
  {
    Client first(server->port);
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) Command(first, line);
    EXPECT_EQ(Command(first, "build_tree"), "build_tree ok!\n");
    Command(first, "go 30 steps block");
    EXPECT_EQ(Command(first, "add_info_line kept"), "add_info_line ok!\n");
    solved = Command(first, "calc_results") + Command(first, "show_strategy r:0:c") + Command(first, "show_tree_info");
    ASSERT_EQ(solved.find("ERROR"), std::string::npos) << solved;
  }
  {
    Client hand_typed(server->port);
    EXPECT_EQ(Command(hand_typed, "init_worker 0 1"), "init_worker ok!\n");
    EXPECT_EQ(Command(hand_typed, "is_tree_present"), "false\n");
    for (const char* line : {"set_compression low", "free_tree", "clear_lines"})
      EXPECT_EQ(Command(hand_typed, line), std::string(line).substr(0, std::string(line).find(' ')) + " ok!\n");
  }
  Client last(server->port);
  EXPECT_EQ(Command(last, "is_tree_present"), "true\n");
  EXPECT_EQ(Command(last, "calc_results") + Command(last, "show_strategy r:0:c") + Command(last, "show_tree_info"),
            solved);
}

// An upload belongs to the client that sent it, when that client was a worker's
// master: once the master has gone, its upload goes too (its file is removed), and
// the next client's load_tree finds no file. A plain client's upload stays for the
// next client.
TEST_P(ServerProcessTest, UploadOfAMasterThatLeftGoesWithIt) {
  for (const bool master : {true, false}) {
    SCOPED_TRACE(master ? "a master's upload" : "a plain client's upload");
    auto server = StartServer(GetParam());
    ASSERT_TRUE(server);
    skarvel::testing::TempDir source;
    std::ofstream(source.File("upload")) << "uploaded bytes";
    {
      Client first(server->port);
      if (master) {
        EXPECT_EQ(Command(first, "init_worker 0 1"), "init_worker ok!\n");
      }
      ASSERT_TRUE(WriteFileMessage(first.socket, source.File("upload"), "is_ready"));
      EXPECT_EQ(ReadFrame(first.socket, skarvel::testing::kReplyMilliseconds).text, "is_ready ok!\n");
      EXPECT_EQ(NamesBesideTheLog(server->dir.path()), std::vector<std::string>{"skarvel_temp"});
    }
    Client next(server->port);
    if (master) {
      EXPECT_EQ(Command(next, "load_tree x"), "ERROR: load_tree can't open file (errno 2)\n");
      EXPECT_EQ(NamesBesideTheLog(server->dir.path()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(Command(next, "load_tree x"), "ERROR: load_tree invalid file\n");
      EXPECT_EQ(NamesBesideTheLog(server->dir.path()), std::vector<std::string>{"skarvel_temp"});
    }
  }
}

// Random bytes from clients end their connections, never the server.
TEST_P(ServerProcessTest, FuzzedFramesNeverEndTheServer) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  std::mt19937 random(17);
  for (int round = 0; round < 20; ++round) {
    Client client(server->port);
    std::vector<uint8_t> bytes(1 + random() % 300);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    if (round % 2 == 0) bytes[0] = static_cast<uint8_t>(random() % 5);
    testing::WriteRaw(client.socket, bytes);
  }
  Client client(server->port);
  EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
  EXPECT_TRUE(server->process.Running());
}

// With --exit the program ends when its client goes.
TEST_P(ServerProcessTest, ExitsWhenTheClientGoesWithExit) {
  auto server = StartServer(GetParam(), {"--exit"});
  ASSERT_TRUE(server);
  {
    Client client(server->port);
    EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
  }
  const int status = server->process.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With --exit an empty text ends the program as a disconnect does, while its
// client is still connected and without a reply; a blank text still gets an empty
// reply.
TEST_P(ServerProcessTest, EmptyTextEndsAServerWithExit) {
  auto server = StartServer(GetParam(), {"--exit"});
  ASSERT_TRUE(server);
  Client client(server->port);
  EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
  EXPECT_EQ(Command(client, "   "), "");
  ASSERT_TRUE(WriteTextMessage(client.socket, MSG_COMMAND, ""));
  const int status = server->process.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const Frame after = ReadFrame(client.socket);
  EXPECT_FALSE(after.read) << after.text;
}

// Variables make long lines of short ones, and many of them a long reply: a line
// that would expand past the longest line, and a reply longer than a client takes,
// each become an error line, and the connection stays up.
TEST_P(ServerProcessTest, LongExpansionsAndRepliesBecomeErrors) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  Client client(server->port);
  const std::string value(size_t{40} << 20, 'v');
  EXPECT_EQ(Command(client, "set_value a " + value), "set_value ok!\n");
  EXPECT_EQ(Command(client, "set_value b " + value), "set_value ok!\n");
  EXPECT_EQ(Command(client, "echo $a $b"), "ERROR: echo line too long\n");
  EXPECT_EQ(Command(client, "get_all_values"), "ERROR: get_all_values reply too long\n");
  EXPECT_EQ(Command(client, "echo $a").size(), value.size() + 1);
  EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
}

// Whether the connection has ended (closed or reset by the server) within the bound.
bool ConnectionEnded(Socket& socket) {
  if (!testing::WaitReadable(socket, skarvel::testing::kReplyMilliseconds)) return false;
  uint8_t byte = 0;
  asio::error_code error;
  socket.read_some(asio::buffer(&byte, 1), error);
  return static_cast<bool>(error);
}

// A frame whose lengths cannot be taken (a line over the longest, a payload over the
// largest) gets one error line as its reply at once, however much of its body was
// sent: the server reads none of it, for it may be as long as the header says, and
// ends the connection, which cannot be read on in step. A client that sends such a
// frame whole still finds the reply. The next client is served as usual.
TEST_P(ServerProcessTest, FrameOverTheLimitsGetsAnErrorLineAndEndsTheConnection) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  const auto frame = [](uint8_t type, uint64_t length, const std::string& body) {
    std::vector<uint8_t> bytes = testing::Header(type, length);
    testing::Append(bytes, body);
    return bytes;
  };
  std::vector<uint8_t> file_with_long_text = frame(MSG_FILE, 3, "abc");
  testing::AppendLittleEndian(file_with_long_text, kMaxTextBytes + 1, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t body_bytes_sent;  // then as many bytes of body, or as many as get through
    const char* reply;
  };
  const Case cases[] = {
      {"a line one byte too long", frame(MSG_COMMAND, kMaxTextBytes + 1, ""), 0, "ERROR: line too long\n"},
      {"a line too long, sent whole", frame(MSG_COMMAND, kMaxTextBytes + 1, ""), kMaxTextBytes + 1,
       "ERROR: line too long\n"},
      {"a length no body has", frame(MSG_NOTICE, uint64_t{1} << 62, "is_ready"), 0, "ERROR: line too long\n"},
      {"a file frame's line", file_with_long_text, 0, "ERROR: line too long\n"},
      {"a payload too long", frame(MSG_PAYLOAD, kMaxPayloadBytes + 1, "\x01\x02"), 0, "ERROR: payload too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server->port);
    EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
    ASSERT_TRUE(testing::WriteWithin(client.socket, c.bytes.data(), c.bytes.size()));
    if (c.body_bytes_sent > 0) {
      // The server ends the connection long before the last byte: the write fails.
      const std::string body(c.body_bytes_sent, 'a');
      testing::WriteWithin(client.socket, body.data(), body.size(), skarvel::testing::kReplyMilliseconds);
    }
    const Frame reply = ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds);
    ASSERT_TRUE(reply.read);
    EXPECT_EQ(reply.type, MSG_REPLY);
    EXPECT_EQ(reply.text, c.reply);
    EXPECT_TRUE(ConnectionEnded(client.socket));
  }
  Client next(server->port);
  EXPECT_EQ(Command(next, "is_ready"), "is_ready ok!\n");
  EXPECT_TRUE(server->process.Running());
  EXPECT_EQ(NamesBesideTheLog(server->dir.path()), std::vector<std::string>{}) << "no part of the file is left";
}

// The most words the program takes in one line.
constexpr size_t kMostLineWords = 100000;

int64_t StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      int64_t kb = -1;
      status >> kb;
      return kb;
    }
    std::getline(status, word);
  }
  return -1;
}

// Frames of the largest size a client may send, as command lines: one of one-letter
// words (refused by their count) and one of the most words a line may have, echoed
// back. At its peak the server holds a few times the line; after the command it
// holds what it held before.
TEST_P(ServerProcessTest, LargestLinesCostAFewTimesTheirSize) {
  constexpr int64_t kLineKb = static_cast<int64_t>(kMaxTextBytes >> 10);
  constexpr int64_t kPeakLimitKb = 4 * kLineKb;
  constexpr int64_t kKeptLimitKb = 16384;
  // A sanitizer's allocator keeps memory of its own: the figures hold without one.
  constexpr bool kFiguresHold = !kSanitized;
  struct Case {
    const char* name;
    std::string (*line)();
    std::string (*reply)(const std::string& line);
  };
  const Case cases[] = {
      {"one-letter words",
       [] {
         std::string line;
         line.reserve(kMaxTextBytes);
         while (line.size() < kMaxTextBytes) line += "a ";
         return line;
       },
       [](const std::string&) { return std::string("ERROR: line has more than 100000 words\n"); }},
      {"long words echoed",
       [] {
         const size_t words = kMostLineWords - 1;
         std::string line = "echo";
         line.reserve(kMaxTextBytes);
         const std::string word((kMaxTextBytes - line.size()) / words - 1, 'w');
         for (size_t i = 0; i < words; ++i) line += " " + word;
         return line;
       },
       [](const std::string& line) { return line.substr(5) + "\n"; }},
  };
  for (const Case& c : cases) {
    auto server = StartServer(GetParam());
    ASSERT_TRUE(server);
    const pid_t pid = server->process.pid();
    Client client(server->port);
    EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n");
    const int64_t before_kb = StatusKb(pid, "VmRSS:");
    {
      const std::string line = c.line();
      ASSERT_LE(line.size(), kMaxTextBytes);
      ASSERT_TRUE(testing::WriteTextFrameWithin(client.socket, MSG_COMMAND, line, skarvel::testing::kReplyMilliseconds))
          << c.name;
      const Frame reply = ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds);
      ASSERT_TRUE(reply.read) << c.name;
      EXPECT_TRUE(reply.text == c.reply(line)) << c.name << ": " << reply.text.substr(0, 200);
    }
    // The next command's reply comes after the large one has ended on the server.
    EXPECT_EQ(Command(client, "is_ready"), "is_ready ok!\n") << c.name;
    const int64_t peak_kb = StatusKb(pid, "VmHWM:") - before_kb;
    const int64_t kept_kb = StatusKb(pid, "VmRSS:") - before_kb;
    std::printf("%s, %lld kB line: peak +%lld kB, kept +%lld kB\n", c.name, static_cast<long long>(kLineKb),
                static_cast<long long>(peak_kb), static_cast<long long>(kept_kb));
    if (kFiguresHold) {
      EXPECT_LE(peak_kb, kPeakLimitKb) << c.name;
      EXPECT_LE(kept_kb, kKeptLimitKb) << c.name;
    }
  }
}

// A port that cannot be opened ends start-up with one error line and status 1.
TEST_P(ServerProcessTest, PortInUseEndsStartUp) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
  const uint16_t port = taken.local_endpoint().port();
  skarvel::testing::TempDir dir;
  ChildProcess program;
  ASSERT_TRUE(program.Start({GetParam(), "--server", "--port", std::to_string(port)}, dir.path(), ""));
  const int status = program.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  program.ReadUntil("\n(none)", 0, 2000);  // all output
  const std::string output = program.Output();
  const size_t banner_end = output.find('\n');
  ASSERT_NE(banner_end, std::string::npos);
  EXPECT_EQ(output.substr(banner_end + 1),
            "ERROR: can't open server port " + std::to_string(port) + " (bind: Address already in use)\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, ServerProcessTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::net
