// dump_tree aimed at every kind of thing a path can hold: what it writes, what it
// refuses, and that it leaves everything else in the directory as it was.
#include <gtest/gtest.h>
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
#include <map>
#include <set>
#include <string>
#include <vector>

#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/process_support.h"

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
};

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

TEST_F(DumpTargetsTest, WritesRegularFilesThroughLinksAndRefusesTheRest) {
  const std::string ok = "dump_tree ok!\n";
  const std::string not_regular = "ERROR: dump_tree not a regular file\n";
  int fifo_reader = -1;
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

    EXPECT_EQ(Run({"dump_tree", dir.File("target")}), target.output) << target.name;
    EXPECT_EQ(Describe(dir.path(), dump_), expected) << target.name;
    if (fifo_reader >= 0) {
      char byte;
      EXPECT_LE(read(fifo_reader, &byte, 1), 0) << "nothing was written into the FIFO";
      close(fifo_reader);
      fifo_reader = -1;
    }
  }
}

// The error names the target's own failure, not that of a name beside it. Root may
// open the file for writing; the kernel then refuses the bytes.
TEST_F(DumpTargetsTest, ProcFileReportsItsOwnError) {
  const std::string path = "/proc/version";
  const std::string before = FileText(path);
  if (before.empty()) GTEST_SKIP() << "no readable " << path;
  const std::string output = Run({"dump_tree", path});
  if (IsRoot()) {
    EXPECT_EQ(output.rfind("ERROR: dump_tree can't ", 0), 0u) << output;
    EXPECT_NE(output.find("(errno 5)\n"), std::string::npos) << output;
  } else {
    EXPECT_EQ(output, "ERROR: dump_tree can't create file (errno 13)\n");
  }
  EXPECT_EQ(FileText(path), before);
}

}  // namespace
}  // namespace skarvel::frontend
