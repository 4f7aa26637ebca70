// dump_tree aimed at every kind of thing a path can hold: what it writes, what it
// refuses, and that it leaves everything else in the directory as it was. The file
// frame's receive file is aimed at the same kinds of things.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/tcp/command_server.h"
#include "support/fifo_reader.h"
#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

namespace fs = std::filesystem;
using skarvel::testing::FileText;
using skarvel::testing::TempDir;

constexpr const char* kDumpText = "<the dump>";

const char* TypeName(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "link";
  if (S_ISDIR(mode)) return "dir";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "char device";
  return "other";
}

std::string Attributes(uid_t owner, gid_t group, mode_t mode, nlink_t links) {
  char text[96];
  std::snprintf(text, sizeof text, " owner %u:%u mode %04o links %ju", owner, group, mode & 07777u,
                static_cast<uintmax_t>(links));
  return text;
}

// Every entry below dir with its type, owner, mode, link count, link text and content;
// a regular file that holds `dump` shows kDumpText as its content.
std::map<std::string, std::string> Describe(const std::string& dir, const std::string& dump) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string text = TypeName(info.st_mode);
    if (S_ISLNK(info.st_mode))
      text += " -> " + fs::read_symlink(path).string();
    else
      text += Attributes(info.st_uid, info.st_gid, info.st_mode, info.st_nlink);
    if (S_ISREG(info.st_mode)) {
      const std::string content = FileText(path);
      text += " holding " + (content == dump ? std::string(kDumpText) : content.substr(0, 40));
    }
    entries[entry.path().lexically_relative(dir).string()] = text;
  }
  return entries;
}

void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

bool IsRoot() { return geteuid() == 0; }

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

struct Target {
  const char* name;
  // Makes what dir holds; false: not possible here (the row is skipped).
  std::function<bool(const std::string& dir)> make;
  std::string output;
  std::vector<std::string> dumped;  // entries that must hold the dump afterwards
  std::string path = "target";      // what dump_tree is given, in dir
};

constexpr uid_t kOtherUser = 4242;
constexpr uid_t kThirdUser = 4243;

// dir/sticky: a sticky directory every user may write, as /tmp is, owned by `owner`.
bool MakeStickyDirectory(const std::string& dir, uid_t owner) {
  const std::string sticky = dir + "/sticky";
  return mkdir(sticky.c_str(), 0755) == 0 && chmod(sticky.c_str(), 01777) == 0 &&
         (owner == geteuid() || chown(sticky.c_str(), owner, static_cast<gid_t>(-1)) == 0);
}

// A symbolic link at `path` owned by `owner` (only root can give one away).
bool MakeLink(const std::string& text, const std::string& path, uid_t owner) {
  return symlink(text.c_str(), path.c_str()) == 0 &&
         (owner == geteuid() || lchown(path.c_str(), owner, static_cast<gid_t>(-1)) == 0);
}

// A dump_tree refused with the errno of a failed creation.
std::string CreateError(int error_number) {
  return "ERROR: dump_tree can't create file (errno " + std::to_string(error_number) + ")\n";
}

class DumpTargetsTest : public TreeFileTest {
 protected:
  void SetUp() override {
    TreeFileTest::SetUp();
    RiverSituation();
    BuildWithVersion(11, kCompressionNone);
    ASSERT_EQ(Run({"dump_tree", reference_.File("dump")}), "dump_tree ok!\n");
    dump_ = FileText(reference_.File("dump"));
    ASSERT_EQ(dump_.substr(0, 4), "SKV:");
  }

  TempDir reference_;
  std::string dump_;
};

// `owner`'s file at path (only root can give one away).
bool MakeFileOf(const std::string& path, uid_t owner) {
  WriteText(path, "theirs");
  return owner == geteuid() || chown(path.c_str(), owner, owner) == 0;
}

TEST_F(DumpTargetsTest, WritesRegularFilesThroughLinksAndRefusesTheRest) {
  const std::string ok = "dump_tree ok!\n";
  const std::string not_regular = "ERROR: dump_tree not a regular file\n";
  int fifo_reader = -1;
  skarvel::testing::ChildProcess running;
  const std::vector<Target> targets = {
      {"new path", [](auto&) { return true; }, ok, {"target"}},
      {"regular file of mode 0640",
       [](const std::string& dir) {
         WriteText(dir + "/target", "old", 0640);
         // As root, a group of its own too: the replacement keeps it.
         if (IsRoot()) return chown((dir + "/target").c_str(), static_cast<uid_t>(-1), 4242) == 0;
         return true;
       },
       ok,
       {"target"}},
      {"the user's .partial beside the file",
       [](const std::string& dir) {
         WriteText(dir + "/target", "old");
         WriteText(dir + "/target.partial", "the user's own");
         return true;
       },
       ok,
       {"target"}},
      {"relative link into a subdirectory",
       [](const std::string& dir) {
         fs::create_directory(dir + "/sub");
         WriteText(dir + "/sub/real", "old", 0640);
         return symlink("sub/real", (dir + "/target").c_str()) == 0;
       },
       ok,
       {"sub/real"}},
      {"absolute link to a relative link",
       [](const std::string& dir) {
         WriteText(dir + "/real", "old");
         return symlink("real", (dir + "/hop").c_str()) == 0 &&
                symlink((dir + "/hop").c_str(), (dir + "/target").c_str()) == 0;
       },
       ok,
       {"real"}},
      {"dangling link",
       [](const std::string& dir) {
         fs::create_directory(dir + "/sub");
         return symlink("sub/new", (dir + "/target").c_str()) == 0;
       },
       ok,
       {"sub/new"}},
      {"file with a second hard link",
       [](const std::string& dir) {
         WriteText(dir + "/target", "old");
         return link((dir + "/target").c_str(), (dir + "/other").c_str()) == 0;
       },
       ok,
       {"target", "other"}},
      // Root may write a read-only file: in place, its mode kept. Others are refused.
      {"read-only file",
       [](const std::string& dir) {
         WriteText(dir + "/target", "old", 0444);
         return true;
       },
       IsRoot() ? ok : "ERROR: dump_tree can't create file (errno 13)\n",
       IsRoot() ? std::vector<std::string>{"target"} : std::vector<std::string>{}},
      {"another user's file, written by root",
       [](const std::string& dir) {
         WriteText(dir + "/target", "old");
         return IsRoot() && chown((dir + "/target").c_str(), 4242, 4242) == 0;
       },
       ok,
       {"target"}},
      // With a reader waiting, a wrong open would not block but write into the FIFO.
      {"FIFO",
       [&](const std::string& dir) {
         if (mkfifo((dir + "/target").c_str(), 0644) != 0) return false;
         fifo_reader = open((dir + "/target").c_str(), O_RDONLY | O_NONBLOCK);
         return fifo_reader >= 0;
       },
       not_regular,
       {}},
      {"socket",
       [](const std::string& dir) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = dir + "/target";
         if (path.size() >= sizeof address.sun_path) return false;
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         return bound;
       },
       not_regular,
       {}},
      {"character device like /dev/full",
       [](const std::string& dir) { return mknod((dir + "/target").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
       not_regular,
       {}},
      {"directory", [](const std::string& dir) { return fs::create_directory(dir + "/target"); },
       "ERROR: dump_tree can't create file (errno 21)\n", {}},
      {"link to a directory",
       [](const std::string& dir) {
         fs::create_directory(dir + "/sub");
         return symlink("sub", (dir + "/target").c_str()) == 0;
       },
       "ERROR: dump_tree can't create file (errno 21)\n",
       {}},
      // In a sticky directory every user may write, as the kernel's fs.protected_symlinks
      // has it: a link is followed when the user or the directory's owner owns it.
      {"another user's link in a sticky directory",
       [](const std::string& dir) {
         WriteText(dir + "/precious", "precious");
         return MakeStickyDirectory(dir, geteuid()) &&
                MakeLink(dir + "/precious", dir + "/sticky/target", kOtherUser);
       },
       CreateError(EACCES),
       {},
       "sticky/target"},
      {"another user's link to a directory in a sticky directory, inside the path",
       [](const std::string& dir) {
         fs::create_directory(dir + "/sub");
         return MakeStickyDirectory(dir, geteuid()) && MakeLink(dir + "/sub", dir + "/sticky/hop", kOtherUser);
       },
       CreateError(EACCES),
       {},
       "sticky/hop/target"},
      {"the user's own link in a sticky directory",
       [](const std::string& dir) {
         WriteText(dir + "/real", "old");
         return MakeStickyDirectory(dir, geteuid()) && MakeLink(dir + "/real", dir + "/sticky/target", geteuid());
       },
       ok,
       {"real"},
       "sticky/target"},
      {"the directory owner's link in another user's sticky directory",
       [](const std::string& dir) {
         WriteText(dir + "/real", "old");
         return MakeStickyDirectory(dir, kOtherUser) && MakeLink(dir + "/real", dir + "/sticky/target", kOtherUser);
       },
       ok,
       {"real"},
       "sticky/target"},
      {"another user's link in a directory without the sticky bit",
       [](const std::string& dir) {
         WriteText(dir + "/real", "old");
         return mkdir((dir + "/open").c_str(), 0755) == 0 && chmod((dir + "/open").c_str(), 0777) == 0 &&
                MakeLink(dir + "/real", dir + "/open/target", kOtherUser);
       },
       ok,
       {"real"},
       "open/target"},
      // As the kernel's fs.protected_regular has it, whatever this machine's setting: in
      // a sticky directory every user may write, a file is written when the user or the
      // directory's owner owns it.
      {"another user's file in a third user's sticky directory",
       [](const std::string& dir) {
         return MakeStickyDirectory(dir, kOtherUser) && MakeFileOf(dir + "/sticky/target", kThirdUser);
       },
       CreateError(EACCES),
       {},
       "sticky/target"},
      {"another user's file in the user's own sticky directory",
       [](const std::string& dir) {
         return MakeStickyDirectory(dir, geteuid()) && MakeFileOf(dir + "/sticky/target", kOtherUser);
       },
       CreateError(EACCES),
       {},
       "sticky/target"},
      {"the directory owner's file in its sticky directory",
       [](const std::string& dir) {
         return MakeStickyDirectory(dir, kOtherUser) && MakeFileOf(dir + "/sticky/target", kOtherUser);
       },
       ok,
       {"sticky/target"},
       "sticky/target"},
      {"the user's own file in another user's sticky directory",
       [](const std::string& dir) {
         return MakeStickyDirectory(dir, kOtherUser) && MakeFileOf(dir + "/sticky/target", geteuid());
       },
       ok,
       {"sticky/target"},
       "sticky/target"},
      // The set-user and set-group bits stay for root, as an in-place write by root
      // keeps them (the replacement of a file of another user: DumpTreeAsAnotherUserTest).
      {"set-user and set-group program of the user",
       [](const std::string& dir) {
         WriteText(dir + "/target", "old", 06755);
         return IsRoot();
       },
       ok,
       {"target"}},
      // A running program's file: no wait can mend it.
      {"running program's file",
       [&](const std::string& dir) { return skarvel::testing::StartProgramCopy(dir + "/target", running); },
       CreateError(ETXTBSY),
       {}},
      // The kernel's files: a dump must not rename a thread or change a setting.
      {"link to a procfs file",
       [](const std::string& dir) { return symlink("/proc/self/comm", (dir + "/target").c_str()) == 0; },
       not_regular,
       {}},
      // Failures no retry can mend come at once (a retry pauses a second first).
      {"missing directory", [](auto&) { return true; }, CreateError(ENOENT), {}, "missing/target"},
      {"dangling link into a missing directory",
       [](const std::string& dir) { return symlink("missing/new", (dir + "/target").c_str()) == 0; },
       CreateError(ENOENT),
       {}},
      {"directory the user may not write",
       [](const std::string& dir) { return !IsRoot() && mkdir((dir + "/closed").c_str(), 0555) == 0; },
       CreateError(EACCES),
       {},
       "closed/target"},
  };

  for (const Target& target : targets) {
    TempDir dir;
    if (!target.make(dir.path())) {
      std::printf("[ skipped  ] %s: not possible here\n", target.name);
      continue;
    }
    std::map<std::string, std::string> expected = Describe(dir.path(), dump_);
    for (const std::string& name : target.dumped) {
      std::string& entry = expected[name];
      if (entry.empty()) entry = std::string("file") + Attributes(geteuid(), getegid(), NewFileMode(), 1);
      entry = entry.substr(0, entry.find(" holding ")) + " holding " + kDumpText;
    }

    const int64_t start = skarvel::testing::Now();
    EXPECT_EQ(Run({"dump_tree", dir.File(target.path)}), target.output) << target.name;
    EXPECT_LT(skarvel::testing::Now() - start, 1000) << target.name << ": answered without a retry's pause";
    EXPECT_EQ(Describe(dir.path(), dump_), expected) << target.name;
    chmod(dir.File("closed").c_str(), 0755);  // so that the directory can go
    skarvel::testing::ExpectNothingWrittenIntoFifo(fifo_reader);
  }
}

// Files of /proc and /sys pass for regular files, but they are the kernel's settings
// and controls: refused before they are opened for writing, by root too.
TEST_F(DumpTargetsTest, KernelFilesAreRefused) {
  for (const std::string path : {"/proc/self/comm", "/proc/version", "/sys/kernel/address_bits"}) {
    const std::string before = FileText(path);
    if (before.empty()) {
      std::printf("[ skipped  ] %s: not readable here\n", path.c_str());
      continue;
    }
    EXPECT_EQ(Run({"dump_tree", path}), "ERROR: dump_tree not a regular file\n") << path;
    EXPECT_EQ(FileText(path), before) << path;
  }
}

// A file frame's body under the server's receive-file name (here dir/staged): stored
// in a new file of the server's own, which takes the name only when nothing holds it
// (the `dumped` entry of a target), and keeps a name of its own beside it otherwise;
// never into what was there, nor over it (not even the server's own file), through a
// link or into a FIFO, without blocking. Once the server lets the file go, the
// directory holds what it held.
TEST(FileFrameTargetsTest, BodyIsStoredOnlyInAFileOfTheServersOwn) {
  const std::string body = "file frame body";
  int fifo_reader = -1;
  const std::vector<Target> targets = {
      {"new name", [](auto&) { return true; }, "", {"staged"}},
      {"the server's own file",
       [](const std::string& dir) {
         WriteText(dir + "/staged", "an older and longer upload", 0600);
         return true;
       },
       "",
       {}},
      {"link to a precious file",
       [](const std::string& dir) {
         WriteText(dir + "/precious", "precious");
         return symlink("precious", (dir + "/staged").c_str()) == 0;
       },
       "",
       {}},
      {"file with a second hard link",
       [](const std::string& dir) {
         WriteText(dir + "/staged", "precious");
         return link((dir + "/staged").c_str(), (dir + "/precious").c_str()) == 0;
       },
       "",
       {}},
      {"another user's link in a sticky directory",
       [](const std::string& dir) {
         WriteText(dir + "/precious", "precious");
         return MakeStickyDirectory(dir, geteuid()) && MakeLink(dir + "/precious", dir + "/sticky/staged", kOtherUser);
       },
       "",
       {},
       "sticky/staged"},
      {"FIFO without a reader", [](const std::string& dir) { return mkfifo((dir + "/staged").c_str(), 0644) == 0; },
       "",
       {}},
      {"FIFO with a reader",
       [&](const std::string& dir) {
         if (mkfifo((dir + "/staged").c_str(), 0644) != 0) return false;
         fifo_reader = open((dir + "/staged").c_str(), O_RDONLY | O_NONBLOCK);
         return fifo_reader >= 0;
       },
       "",
       {}},
      {"directory", [](const std::string& dir) { return fs::create_directory(dir + "/staged"); }, "", {}},
      {"another user's file in a third user's sticky directory",
       [](const std::string& dir) {
         return MakeStickyDirectory(dir, kOtherUser) && MakeFileOf(dir + "/sticky/staged", kThirdUser);
       },
       "",
       {},
       "sticky/staged"},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    TempDir dir;
    const std::string relative = target.path == "target" ? "staged" : target.path;
    const std::string path = dir.File(relative);
    if (!target.make(dir.path())) {
      std::printf("[ skipped  ] %s: not possible here\n", target.name);
      continue;
    }
    const std::map<std::string, std::string> before = Describe(dir.path(), body);

    std::unique_ptr<net::CommandServer> server = net::CreateCommandServer(0, path);
    net::testing::Client client(server->Port());
    std::vector<uint8_t> bytes = net::testing::Header(net::MSG_FILE, body.size());
    net::testing::Append(bytes, body);
    net::testing::AppendLittleEndian(bytes, 9, 4);
    net::testing::Append(bytes, "load_tree");
    const std::vector<uint8_t> next = net::testing::Header(net::MSG_COMMAND, 4);
    bytes.insert(bytes.end(), next.begin(), next.end());
    net::testing::Append(bytes, "next");
    net::testing::WriteRaw(client.socket, bytes);

    std::future<std::optional<net::Message>> received =
        std::async(std::launch::async, [&] { return server->Receive(); });
    const bool answered = received.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the server blocked";
    if (!answered) close(open(path.c_str(), O_RDONLY | O_NONBLOCK));  // lets a blocked open go on
    const std::optional<net::Message> file = received.get();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->text, "load_tree");
    const std::optional<net::Message> after = server->Receive();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text, "next");
    ASSERT_TRUE(server->LastReceivedFile().file);
    const std::string stored =
        (fs::path(relative).parent_path() / server->LastReceivedFile().file->name()).lexically_normal().string();
    if (target.dumped.empty()) {
      EXPECT_EQ(server->LastReceivedFile().file->name().rfind(".skarvel-", 0), 0u) << stored;
    } else {
      EXPECT_EQ(stored, target.dumped.front());
    }
    std::map<std::string, std::string> expected = before;
    expected[stored] =
        std::string("file") + Attributes(geteuid(), getegid(), NewFileMode(), 1) + " holding " + kDumpText;
    EXPECT_EQ(Describe(dir.path(), body), expected);
    server.reset();
    EXPECT_EQ(Describe(dir.path(), body), before) << "once the server let the file go";
    skarvel::testing::ExpectNothingWrittenIntoFifo(fifo_reader);
  }
}

// A file with a second hard link on a full file system (a small tmpfs of its own,
// mounted in a user and mount namespace of a program started for it): dump_tree
// fails before its first byte, and both names keep what they held.
TEST(DumpTreeOnAFullFileSystemTest, FileWrittenInPlaceKeepsItsContent) {
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  if (programs.empty() || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no program or no unshare";
  TempDir dir;
  const std::string script =
      "mount -t tmpfs -o size=256k tmpfs \"$0\" || { echo NO-MOUNT; exit 0; }\n"
      "printf old > \"$0/target\" && ln \"$0/target\" \"$0/other\"\n"
      "dd if=/dev/zero of=\"$0/filler\" bs=4096 2>/dev/null\n"
      "\"$1\"\n"
      "printf 'CONTENT %s|%s END\\n' \"$(cat \"$0/target\")\" \"$(cat \"$0/other\")\"\n";
  skarvel::testing::ChildProcess shell;
  ASSERT_TRUE(
      shell.Start({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", script, dir.path(), programs[0]}, dir.path(), ""));
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) shell.WriteLine(line);
  shell.WriteLine("build_tree");
  shell.WriteLine("dump_tree " + dir.File("target"));
  shell.CloseInput();
  const size_t end = shell.ReadUntil(" END\n");
  const std::string& output = shell.Output();
  if (output.find("NO-MOUNT") != std::string::npos || output.find("unshare:") != std::string::npos)
    GTEST_SKIP() << "no tmpfs of its own here: " << output;
  ASSERT_NE(end, std::string::npos) << output;
  EXPECT_NE(output.find("build_tree ok!"), std::string::npos) << output;
  EXPECT_NE(output.find("ERROR: dump_tree can't write to file (errno 28)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("CONTENT old|old END\n"), std::string::npos) << output;
  EXPECT_GE(shell.WaitExit(), 0);
}

// Runs `command` (a /bin/sh script, given dir as $0 and the program as $1, after
// `prefix`, such as unshare) with the small spot, build_tree and `lines` on its
// standard input; its output up to the " END" line the script prints last, or ""
// when the test is to be skipped (no program, no such tool).
// Whether commands run under the prefix here (unshare and setpriv need rights that a
// machine may not give).
bool PrefixWorks(const std::vector<std::string>& prefix) {
  if (prefix.empty()) return true;
  if (!fs::exists(prefix[0])) return false;
  std::vector<std::string> args = prefix;
  args.push_back("/bin/true");
  skarvel::testing::ChildProcess probe;
  TempDir dir;
  if (!probe.Start(args, dir.path(), dir.File("log"))) return false;
  const int status = probe.WaitExit();
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string RunInShell(const std::vector<std::string>& prefix, const std::string& command, const std::string& dir,
                       const std::vector<std::string>& lines) {
  const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
  if (programs.empty() || !PrefixWorks(prefix)) return "";
  std::vector<std::string> args = prefix;
  args.insert(args.end(), {"/bin/sh", "-c", command, dir, programs[0]});
  skarvel::testing::ChildProcess shell;
  EXPECT_TRUE(shell.Start(args, dir, ""));
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) shell.WriteLine(line);
  shell.WriteLine("build_tree");
  for (const std::string& line : lines) shell.WriteLine(line);
  shell.CloseInput();
  const size_t end = shell.ReadUntil(" END\n");
  EXPECT_NE(end, std::string::npos) << shell.Output();
  EXPECT_GE(shell.WaitExit(), 0);
  return end == std::string::npos ? "" : shell.Output().substr(0, end);
}

// Under a file-size limit (ulimit -f) the program is not ended by SIGXFSZ: a dump past
// the limit is refused before its first byte, the file keeps what it held and no
// temporary file is left; console output past it is lost, and the program ends
// normally.
TEST(DumpTreeUnderAFileSizeLimitTest, DumpIsRefusedAndTheProgramGoesOn) {
  TempDir dir;
  const std::string script =
      "ulimit -f 8\n"
      "printf old > \"$0/target\"\n"
      "\"$1\" -k\n"
      "echo \"STATUS $?\"\n"
      "\"$1\" --cmd show_hand_order --cmd show_hand_order --cmd show_hand_order > \"$0/console\" < /dev/null\n"
      "echo \"CONSOLE $?\"\n"
      "printf 'CONTENT %s NAMES %s' \"$(cat \"$0/target\")\" \"$(ls -A \"$0\" | tr '\\n' ' ')\"\n"
      "echo ' END'\n";
  const std::string output = RunInShell({}, script, dir.path(), {"dump_tree " + dir.File("target"), "echo after"});
  if (output.empty()) GTEST_SKIP() << "no program";
  EXPECT_NE(output.find("ERROR: dump_tree can't write to file (errno 27)\nafter\nSTATUS 0\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("CONSOLE 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("CONTENT old NAMES console target  END"), std::string::npos) << output;
}

// On a file system that counts no blocks (ramfs, mounted in a user and mount
// namespace of a program started for it) nothing is taken for full: a new file, a
// file of its own and one with a second hard link are all written.
TEST(DumpTreeOnAFileSystemWithoutBlockCountsTest, FilesAreWritten) {
  TempDir dir;
  const std::string script =
      "mount -t ramfs none \"$0\" || { echo NO-MOUNT END; exit 0; }\n"
      "printf old > \"$0/own\" && printf old > \"$0/linked\" && ln \"$0/linked\" \"$0/other\"\n"
      "\"$1\" -k\n"
      "printf 'CONTENT %s|%s|%s|%s NAMES %s' \"$(head -c 4 \"$0/own\")\" \"$(head -c 4 \"$0/linked\")\" "
      "\"$(head -c 4 \"$0/other\")\" \"$(head -c 4 \"$0/new\")\" \"$(ls -A \"$0\" | tr '\\n' ' ')\"\n"
      "echo ' END'\n";
  const std::string output = RunInShell({"/usr/bin/unshare", "-Urm"}, script, dir.path(),
                                        {"dump_tree " + dir.File("own"), "dump_tree " + dir.File("linked"),
                                         "dump_tree " + dir.File("new")});
  if (output.empty() || output.find("NO-MOUNT") != std::string::npos || output.find("unshare:") != std::string::npos)
    GTEST_SKIP() << "no ramfs of its own here: " << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  EXPECT_NE(output.find("CONTENT SKV:|SKV:|SKV:|SKV: NAMES linked new other own  END"), std::string::npos) << output;
}

// A single file bind-mounted over another (a container's file volume) cannot be
// replaced by a rename: it is written in place, and the file mounted there holds the
// dump.
TEST(DumpTreeOntoABindMountedFileTest, FileIsWrittenInPlace) {
  TempDir dir;
  const std::string script =
      "printf old > \"$0/source\" && : > \"$0/target\"\n"
      "mount --bind \"$0/source\" \"$0/target\" || { echo NO-MOUNT END; exit 0; }\n"
      "\"$1\" -k\n"
      "printf 'CONTENT %s NAMES %s' \"$(head -c 4 \"$0/source\")\" \"$(ls -A \"$0\" | tr '\\n' ' ')\"\n"
      "echo ' END'\n";
  const std::string output =
      RunInShell({"/usr/bin/unshare", "-Urm"}, script, dir.path(), {"dump_tree " + dir.File("target")});
  if (output.empty() || output.find("NO-MOUNT") != std::string::npos || output.find("unshare:") != std::string::npos)
    GTEST_SKIP() << "no mount of its own here: " << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  EXPECT_NE(output.find("CONTENT SKV: NAMES source target  END"), std::string::npos) << output;
}

// The kernel's file systems that this machine lets a mount namespace of a program
// started for it mount (with root's rights): a dump to a new name in each is refused
// before anything is created there (a fuse connection's "abort" or binfmt_misc's
// "status" are controls, not files).
TEST(DumpTreeOnKernelFileSystemsTest, NewFilesThereAreRefused) {
  TempDir dir;
  const std::vector<std::string> types = {"binfmt_misc", "fusectl",  "pstore",     "configfs", "nfsd",
                                          "rpc_pipefs",  "selinuxfs", "apparmorfs", "smackfs",  "xenfs"};
  std::string script;
  std::vector<std::string> lines;
  for (const std::string& type : types) {
    script += "mkdir \"$0/" + type + "\" && mount -t " + type + " none \"$0/" + type +
              "\" 2>/dev/null && echo MOUNTED " + type + "\n";
    lines.push_back("echo " + type);
    lines.push_back("dump_tree " + dir.File(type + "/skarvel-new"));
  }
  script += "\"$1\" -k\necho ' END'\n";
  const std::string output =
      RunInShell({"/usr/bin/unshare", "-m", "--propagation", "private"}, script, dir.path(), lines);
  if (output.empty() || output.find("MOUNTED") == std::string::npos)
    GTEST_SKIP() << "none of them can be mounted here: " << output;
  for (const std::string& type : types) {
    if (output.find("MOUNTED " + type + "\n") == std::string::npos) continue;
    std::printf("%s mounted\n", type.c_str());
    EXPECT_NE(output.find(type + "\nERROR: dump_tree not a regular file\n"), std::string::npos) << type << output;
  }
}

// A file written apart and renamed over its old one by a user other than root loses
// its set-user and set-group bits, as a write in place by that user would clear them.
TEST(DumpTreeAsAnotherUserTest, ReplacedFileLosesItsSetIdBits) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the program as another user";
  TempDir dir;
  const std::string path = dir.File("target");
  WriteText(path, "old", 0644);
  ASSERT_EQ(chown(dir.path().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod(path.c_str(), 06755), 0);
  const std::string script = "\"$1\" -k\nstat -c 'MODE %a OWNER %u' \"$0/target\"\necho ' END'\n";
  const std::string user = std::to_string(kOtherUser);
  const std::string output = RunInShell({"/usr/bin/setpriv", "--reuid", user, "--regid", user, "--clear-groups"},
                                        script, dir.path(), {"dump_tree " + path});
  if (output.empty()) GTEST_SKIP() << "no program or no setpriv";
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  EXPECT_NE(output.find("MODE 755 OWNER " + user + "\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace skarvel::frontend
