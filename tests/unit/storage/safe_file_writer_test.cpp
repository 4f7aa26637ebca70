// SafeFileWriter: which failures are retried, and what an unfinished write leaves.
#include "storage/io/safe_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "eval/fault_injection.h"
#include "storage/io/io_exception.h"
#include "support/fifo_reader.h"
#include "unit/net/process_support.h"

namespace skarvel::storage {
namespace {

namespace fs = std::filesystem;
using skarvel::testing::FileText;
using skarvel::testing::TempDir;

std::vector<int> pauses;
void RecordPause(int seconds) { pauses.push_back(seconds); }

std::string OpenError(const std::string& path) {
  try {
    SafeFileWriter writer(path, RecordPause);
  } catch (const IOException& error) {
    return error.message;
  }
  return "opened";
}

std::string Create(int error_number) { return kCreateFailed + std::to_string(error_number) + ")"; }

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr uid_t kOtherUser = 4242;
constexpr uid_t kThirdUser = 4243;

// dir/sticky: a sticky directory every user may write, as /tmp is, owned by `owner`
// (only root can give one away).
bool MakeStickyDirectory(const TempDir& dir, uid_t owner) {
  const std::string sticky = dir.File("sticky");
  return mkdir(sticky.c_str(), 0755) == 0 && chmod(sticky.c_str(), 01777) == 0 &&
         (owner == geteuid() || chown(sticky.c_str(), owner, static_cast<gid_t>(-1)) == 0);
}

// A refusal is not transient: it comes at once, without the pauses of a failed creation.
TEST(SafeFileWriter, RefusalsComeWithoutPauses) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir& dir)> make;  // returns the path to open; "": not possible here
    std::string message;
  };
  skarvel::testing::ChildProcess running;
  const std::vector<Case> cases = {
      {"directory",
       [](const TempDir& dir) {
         fs::create_directory(dir.File("d"));
         return dir.File("d");
       },
       Create(EISDIR)},
      {"FIFO",
       [](const TempDir& dir) {
         mkfifo(dir.File("f").c_str(), 0644);
         return dir.File("f");
       },
       kNotRegularFile},
      {"link loop",
       [](const TempDir& dir) {
         EXPECT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
         return dir.File("loop");
       },
       Create(ELOOP)},
      {"below a file",
       [](const TempDir& dir) {
         std::ofstream(dir.File("file")) << "x";
         return dir.File("file/new");
       },
       Create(ENOTDIR)},
      {"missing directory", [](const TempDir& dir) { return dir.File("missing/new"); }, Create(ENOENT)},
      {"dangling link into a missing directory",
       [](const TempDir& dir) {
         EXPECT_EQ(symlink("missing/new", dir.File("link").c_str()), 0);
         return dir.File("link");
       },
       Create(ENOENT)},
      {"link to a procfs file",
       [](const TempDir& dir) {
         EXPECT_EQ(symlink("/proc/self/comm", dir.File("link").c_str()), 0);
         return dir.File("link");
       },
       kNotRegularFile},
      {"new file in /proc", [](const TempDir&) { return std::string("/proc/skarvel-none"); }, kNotRegularFile},
      {"sysfs file", [](const TempDir&) { return std::string("/sys/kernel/address_bits"); }, kNotRegularFile},
      // Whatever this machine's fs.protected_regular, as the kernel refuses it with 1.
      {"another user's file in a third user's sticky directory",
       [](const TempDir& dir) {
         const std::string path = dir.File("sticky/target");
         if (!MakeStickyDirectory(dir, kOtherUser)) return std::string();
         std::ofstream(path) << "theirs";
         return chown(path.c_str(), kThirdUser, kThirdUser) == 0 ? path : std::string();
       },
       Create(EACCES)},
      // Waiting does not end a program.
      {"running program's file",
       [&](const TempDir& dir) {
         return skarvel::testing::StartProgramCopy(dir.File("program"), running) ? dir.File("program") : std::string();
       },
       Create(ETXTBSY)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.make(dir);
    if (path.empty() || (path.rfind("/sys/", 0) == 0 && !fs::exists("/sys/kernel"))) {
      std::printf("[ skipped  ] %s: not possible here\n", c.name);
      continue;
    }
    std::error_code ignored;
    const std::string before = fs::is_regular_file(path, ignored) ? FileText(path) : "";
    pauses.clear();
    EXPECT_EQ(OpenError(path), c.message) << c.name;
    EXPECT_TRUE(pauses.empty()) << c.name;
    EXPECT_EQ(fs::is_regular_file(path, ignored) ? FileText(path) : "", before) << c.name;
  }
  if (geteuid() != 0) {
    TempDir dir;
    std::ofstream(dir.File("target")) << "old";
    chmod(dir.File("target").c_str(), 0444);
    pauses.clear();
    EXPECT_EQ(OpenError(dir.File("target")), Create(EACCES));
    EXPECT_EQ(OpenError(dir.path() + "/../" + fs::path(dir.path()).filename().string() + "/target"), Create(EACCES));
    fs::create_directory(dir.File("closed"));
    chmod(dir.File("closed").c_str(), 0555);
    EXPECT_EQ(OpenError(dir.File("closed/new")), Create(EACCES));
    chmod(dir.File("closed").c_str(), 0755);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(FileText(dir.File("target")), "old");
  }
}

// A creation that fails for want of descriptors is tried again after each pause, and
// goes through once one is free (freed in the last pause: by the sixth attempt);
// without one it ends after six attempts, leaving nothing, told at once after the
// last one.
// A writer made and committed while descriptors are free: the undefined-behaviour
// sanitizer checks an object's type through a pipe the first time it meets the type,
// which it cannot make once the tests have taken every descriptor.
void MeetTheWriterOnce() {
  TempDir dir;
  SafeFileWriter writer(dir.File("first"));
  writer.WriteBytes("x", 1);
  writer.Commit();
}

TEST(SafeFileWriter, DescriptorShortageIsRetriedUntilMended) {
  MeetTheWriterOnce();
  for (const int freed_at : {3, 5, 0}) {
    SCOPED_TRACE(freed_at);
    TempDir dir;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor below a low limit taken, so that no open can succeed.
    std::vector<int> taken;
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free) + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
    static std::vector<int>* to_free;
    static int free_at;
    to_free = &taken;
    free_at = freed_at;
    pauses.clear();
    const std::string error = [&] {
      try {
        SafeFileWriter writer(dir.File("new"), [](int seconds) {
          pauses.push_back(seconds);
          if (seconds != free_at) return;
          for (int fd : *to_free) close(fd);
          to_free->clear();
        });
        writer.WriteBytes("new", 3);
        writer.Commit();
      } catch (const IOException& e) {
        return e.message;
      }
      return std::string();
    }();
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    if (freed_at == 0) {
      EXPECT_EQ(error, Create(EMFILE));
      EXPECT_EQ(pauses, (std::vector<int>{1, 2, 3, 4, 5}));
      EXPECT_TRUE(Names(dir.path()).empty());
    } else {
      EXPECT_EQ(error, "");
      std::vector<int> expected;
      for (int seconds = 1; seconds <= freed_at; ++seconds) expected.push_back(seconds);
      EXPECT_EQ(pauses, expected);
      EXPECT_EQ(FileText(dir.File("new")), "new");
    }
  }
}

// However few descriptors are left (none freed meanwhile), the writer never loses
// track of a file it made, nor writes in place a file it would replace whole: it
// fails with EMFILE after its retries, leaving everything as it was, or it writes
// as it would with descriptors to spare (a staged file, never taken here, leaves
// what holds the name as it was).
TEST(SafeFileWriter, DescriptorShortageLeavesNothingAndNeverWritesInPlace) {
  MeetTheWriterOnce();
  struct Case {
    const char* name;
    SafeFileWriter::Kind kind;
    bool existing;  // the user's own file "old" at the target
    bool commit;
  };
  const Case cases[] = {
      {"new file", SafeFileWriter::kFollowLinks, false, true},
      {"new file, not committed", SafeFileWriter::kFollowLinks, false, false},
      {"replaced file", SafeFileWriter::kFollowLinks, true, true},
      {"replaced file, not committed", SafeFileWriter::kFollowLinks, true, false},
      {"staged beside its own file", SafeFileWriter::kStagedFile, true, true},
      {"staged beside its own file, not committed", SafeFileWriter::kStagedFile, true, false},
  };
  for (const Case& c : cases) {
    for (int spare = 0; spare <= 8; ++spare) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(spare) + " descriptors");
      TempDir dir;
      const std::string path = dir.File("target");
      struct stat before {};
      if (c.existing) {
        std::ofstream(path) << "old";
        ASSERT_EQ(stat(path.c_str(), &before), 0);
      }
      struct rlimit saved {};
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
      const int lowest_free = dup(0);
      ASSERT_GE(lowest_free, 0);
      close(lowest_free);
      struct rlimit low = saved;
      low.rlim_cur = static_cast<rlim_t>(lowest_free + spare);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
      std::string error;
      try {
        SafeFileWriter writer(path, [](int) {}, c.kind);
        writer.WriteBytes("new", 3);
        if (c.commit) writer.Commit();
      } catch (const IOException& e) {
        error = e.message;
      }
      setrlimit(RLIMIT_NOFILE, &saved);
      EXPECT_TRUE(error.empty() || error == Create(EMFILE)) << error;
      const bool written = error.empty() && c.commit && c.kind != SafeFileWriter::kStagedFile;
      EXPECT_EQ(Names(dir.path()),
                (written || c.existing) ? std::vector<std::string>{"target"} : std::vector<std::string>{});
      if (written) {
        EXPECT_EQ(FileText(path), "new");
      } else if (c.existing) {
        EXPECT_EQ(FileText(path), "old");
      }
      struct stat after {};
      if (written && c.existing && stat(path.c_str(), &after) == 0) {
        EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced whole";
      }
    }
  }
}

// Without Commit, what the writer created goes and a replaceable file keeps its
// content; with Commit, the new content is in place and nothing else is left.
TEST(SafeFileWriter, OnlyACommitChangesAReplaceableFile) {
  for (const bool existing : {false, true}) {
    TempDir dir;
    const std::string path = dir.File("target");
    if (existing) std::ofstream(path) << "old";
    {
      SafeFileWriter writer(path, RecordPause);
      writer.WriteBytes("new", 3);
    }
    EXPECT_EQ(Names(dir.path()), existing ? std::vector<std::string>{"target"} : std::vector<std::string>{});
    EXPECT_EQ(FileText(path), existing ? "old" : "");
    {
      SafeFileWriter writer(path, RecordPause);
      writer.WriteBytes("new", 3);
      writer.Commit();
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(FileText(path), "new");
  }
}

// A file written in place (here a second hard link) is written over, not emptied
// when it opens: without Commit it keeps what it held, with Commit it holds just the
// new bytes, through both its names.
TEST(SafeFileWriter, FileWrittenInPlaceIsCutToItsNewLengthByCommit) {
  TempDir dir;
  const std::string path = dir.File("target");
  std::ofstream(path) << "old and longer";
  ASSERT_EQ(link(path.c_str(), dir.File("other").c_str()), 0);
  {
    SafeFileWriter writer(path, RecordPause);
  }
  EXPECT_EQ(FileText(path), "old and longer");
  {
    SafeFileWriter writer(path, RecordPause);
    writer.WriteBytes("new", 3);
    writer.Commit();
  }
  EXPECT_EQ(FileText(dir.File("other")), "new");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"other", "target"}));
}

// A POSIX access ACL as its extended attribute holds it: owner rw, user 4242 r,
// group r, mask r, others r.
std::string AccessAclValue() {
  std::string value;
  const auto append = [&](uint32_t number, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>(number >> (8 * i));
  };
  append(2, 4);  // version
  const uint32_t undefined = 0xffffffff;
  for (const auto& [tag, permissions, id] : {std::tuple{0x01u, 6u, undefined}, std::tuple{0x02u, 4u, 4242u},
                                             std::tuple{0x04u, 4u, undefined}, std::tuple{0x10u, 4u, undefined},
                                             std::tuple{0x20u, 4u, undefined}}) {
    append(tag, 2);
    append(permissions, 2);
    append(id, 4);
  }
  return value;
}

// A file with extended attributes (a user attribute, a POSIX ACL; as well security
// labels and file capabilities) would lose them to a new file renamed over it: it is
// written in place, as the same file, and keeps them.
TEST(SafeFileWriter, FileWithExtendedAttributesIsWrittenInPlace) {
  const std::pair<const char*, std::string> attributes[] = {{"user.skarvel", "kept"},
                                                            {"system.posix_acl_access", AccessAclValue()}};
  for (const auto& [name, value] : attributes) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir.File("target");
    std::ofstream(path) << "old and longer";
    if (setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) {
      std::printf("[ skipped  ] %s: not on this file system (errno %d)\n", name, errno);
      continue;
    }
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
      SafeFileWriter writer(path, RecordPause);
      writer.WriteBytes("new", 3);
      writer.Commit();
    }
    EXPECT_EQ(FileText(path), "new");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::string kept(value.size() + 16, '\0');
    const ssize_t size = getxattr(path.c_str(), name, kept.data(), kept.size());
    ASSERT_GE(size, 0) << "the attribute is gone";
    kept.resize(static_cast<size_t>(size));
    EXPECT_EQ(kept, value);
  }
}

// Whatever takes the target's place while the new file is written (another file, a
// link, a second name of the target) is not replaced: Commit refuses, and only the
// temporary goes.
TEST(SafeFileWriter, TargetChangedBeforeCommitIsKept) {
  const std::vector<std::pair<std::string, std::function<void(const TempDir&)>>> changes = {
      {"another file", [](const TempDir& d) { std::ofstream(d.File("spare")) << "theirs"; fs::rename(d.File("spare"), d.File("target")); }},
      {"a link", [](const TempDir& d) { fs::remove(d.File("target")); fs::create_symlink("elsewhere", d.File("target")); }},
      {"a second name", [](const TempDir& d) { fs::create_hard_link(d.File("target"), d.File("second")); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    TempDir dir;
    const std::string path = dir.File("target");
    std::ofstream(path) << "old";
    const std::string error = [&] {
      try {
        SafeFileWriter writer(path, RecordPause);
        writer.WriteBytes("new", 3);
        change.second(dir);
        writer.Commit();
      } catch (const IOException& e) {
        return e.message;
      }
      return std::string("committed");
    }();
    EXPECT_EQ(error, Create(EBUSY));
    std::vector<std::string> names = Names(dir.path());
    EXPECT_TRUE(names == std::vector<std::string>{"target"} || names == (std::vector<std::string>{"second", "target"}));
    if (!fs::is_symlink(path)) {
      EXPECT_NE(FileText(path), "new");
    }
  }
}

// Where no temporary file can be made beside it (for root every directory takes one),
// the file is written in place.
TEST(SafeFileWriter, FileInADirectoryWithoutWriteAccessIsWrittenInPlace) {
  TempDir dir;
  const std::string path = dir.File("sub/target");
  fs::create_directory(dir.File("sub"));
  std::ofstream(path) << "old";
  chmod(dir.File("sub").c_str(), 0555);
  std::string error;
  try {
    SafeFileWriter writer(path, RecordPause);
    writer.WriteBytes("new", 3);
    writer.Commit();
  } catch (const IOException& e) {
    error = e.message;
  }
  chmod(dir.File("sub").c_str(), 0755);  // before any assertion, so the directory can go
  EXPECT_EQ(error, "");
  EXPECT_EQ(FileText(path), "new");
  EXPECT_EQ(Names(dir.File("sub")), std::vector<std::string>{"target"});
}

// A failed write says that it changed the file only when it did: when the file was
// written in place (here a second hard link) and its writing had begun.
TEST(SafeFileWriter, InPlaceWriteThatFailsSaysSo) {
  for (const bool second_link : {false, true}) {
    SCOPED_TRACE(second_link);
    TempDir dir;
    const std::string path = dir.File("target");
    std::ofstream(path) << "old";
    if (second_link) {
      ASSERT_EQ(link(path.c_str(), dir.File("other").c_str()), 0);
    }
    std::string error;
    try {
      SafeFileWriter writer(path, RecordPause);
      writer.WriteBytes("n", 1);
      eval::ArmFault(eval::FaultKind::kFileWrite, 1);
      writer.WriteBytes("ew", 2);
    } catch (const IOException& e) {
      error = e.message;
    }
    eval::DisarmFaults();
    const std::string failed = kWriteFailed + std::to_string(ENOSPC) + ")";
    EXPECT_EQ(error, second_link ? failed + kPartlyWritten : failed);
    if (!second_link) {
      EXPECT_EQ(FileText(path), "old");
    }
  }
}

// Space that is not there is refused before a byte is written.
TEST(SafeFileWriter, ReservingMoreThanTheFileSystemHoldsIsRefused) {
  TempDir dir;
  const std::string path = dir.File("target");
  std::ofstream(path) << "old";
  ASSERT_EQ(link(path.c_str(), dir.File("other").c_str()), 0);
  std::string error;
  try {
    SafeFileWriter writer(path, RecordPause);
    writer.Reserve(uint64_t{1} << 62);
  } catch (const IOException& e) {
    error = e.message;
  }
  const auto failed = [](int error_number) { return kWriteFailed + std::to_string(error_number) + ")"; };
  EXPECT_TRUE(error == failed(ENOSPC) || error == failed(EFBIG))
      << error;
  EXPECT_EQ(FileText(dir.File("other")), "old");
}

// A target that another program removes and creates again, over and over, is a race
// at the path: an open that finds it gone is tried again, never told as a missing
// file (errno 2). Without real pauses the attempts may all lose; then the error is
// the race's.
TEST(SafeFileWriter, TargetRemovedAndCreatedAgainIsRetried) {
  TempDir dir;
  const std::string path = dir.File("target");
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      unlink(path.c_str());
      const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
    }
  });
  std::map<std::string, int> outcomes;
  for (int i = 0; i < 1000; ++i) {
    std::string outcome = "written";
    try {
      SafeFileWriter writer(path, [](int) {});
      writer.WriteBytes("new", 3);
      writer.Commit();
    } catch (const IOException& error) {
      outcome = error.message;
    }
    ++outcomes[outcome];
  }
  stop = true;
  churn.join();
  for (const auto& [outcome, count] : outcomes) {
    std::printf("%s: %d\n", outcome.c_str(), count);
    EXPECT_TRUE(outcome == "written" || outcome == Create(EAGAIN) || outcome == Create(EBUSY) ||
                outcome == Create(EEXIST))
        << outcome;
  }
  EXPECT_GT(outcomes["written"], 0);
}

// Past the process's file-size limit (ulimit -f) a file is refused with EFBIG: ahead
// of its first byte by Reserve and CheckRoom, by the write that crosses it otherwise
// (SIGXFSZ ignored, as the program does). Either way nothing but the old file is left.
TEST(SafeFileWriter, FileSizeLimitIsTold) {
  struct Case {
    const char* name;
    std::function<void(SafeFileWriter&)> write;
  };
  const std::vector<char> bytes(256 << 10, 'x');
  const std::vector<Case> cases = {
      {"Reserve", [](SafeFileWriter& writer) { writer.Reserve(1 << 20); }},
      {"CheckRoom", [](SafeFileWriter& writer) { writer.CheckRoom(1 << 20); }},
      {"writes", [&](SafeFileWriter& writer) {
         writer.WriteBytes(bytes.data(), bytes.size());
         writer.Commit();
       }},
  };
  for (const bool existing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", existing file" : ", new file"));
      TempDir dir;
      const std::string path = dir.File("target");
      if (existing) std::ofstream(path) << "old";
      struct rlimit saved {};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
      struct rlimit low = saved;
      low.rlim_cur = 64 << 10;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
      const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
      std::string error;
      try {
        SafeFileWriter writer(path, RecordPause);
        c.write(writer);
      } catch (const IOException& e) {
        error = e.message;
      }
      signal(SIGXFSZ, handler);
      setrlimit(RLIMIT_FSIZE, &saved);
      EXPECT_EQ(error, kWriteFailed + std::to_string(EFBIG) + ")");
      EXPECT_EQ(Names(dir.path()), existing ? std::vector<std::string>{"target"} : std::vector<std::string>{});
      if (existing) {
        EXPECT_EQ(FileText(path), "old");
      }
    }
  }
}

// CheckRoom compares and takes nothing: the file holds no block for bytes that have
// not come. Reserve takes them (where the file system takes space ahead). (A staged
// file has a name of its own until Commit: the directory's files are counted.)
TEST(SafeFileWriter, CheckRoomTakesNoSpace) {
  TempDir dir;
  const std::string path = dir.File("target");
  const uint64_t announced = 8 << 20;
  const auto blocks = [&] {
    uint64_t bytes = 0;
    for (const std::string& name : Names(dir.path())) {
      struct stat info {};
      EXPECT_EQ(lstat(dir.File(name).c_str(), &info), 0);
      bytes += static_cast<uint64_t>(info.st_blocks) * 512;
    }
    EXPECT_EQ(Names(dir.path()).size(), 1u);
    return bytes;
  };
  SafeFileWriter writer(path, RecordPause, SafeFileWriter::kStagedFile);
  writer.CheckRoom(announced);
  EXPECT_EQ(blocks(), 0u);
  writer.Reserve(announced);
  const uint64_t reserved = blocks();
  if (reserved == 0) std::printf("[ note     ] this file system takes no space ahead\n");
  EXPECT_TRUE(reserved == 0 || reserved >= announced) << reserved;
  std::string error;
  try {
    writer.CheckRoom(uint64_t{1} << 62);
  } catch (const IOException& e) {
    error = e.message;
  }
  const auto failed = [](int error_number) { return kWriteFailed + std::to_string(error_number) + ")"; };
  EXPECT_TRUE(error == failed(ENOSPC) || error == failed(EFBIG)) << error;
}

// What a name holds: nothing, a link and its text, a FIFO, or a file and its bytes
// and identity.
std::string Describe(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "nothing";
  if (S_ISLNK(info.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISFIFO(info.st_mode)) return "FIFO";
  if (!S_ISREG(info.st_mode)) return "other";
  return "file " + std::to_string(info.st_ino) + " of " + std::to_string(info.st_uid) + ": " + FileText(path);
}

// Stages "new" at path; the error, or "" with the stored file when committed.
std::string Stage(const std::string& path, bool commit, std::optional<StoredFile>& stored) {
  try {
    SafeFileWriter writer(path, RecordPause, SafeFileWriter::kStagedFile);
    writer.WriteBytes("new", 3);
    if (commit) {
      writer.Commit();
      stored.emplace(writer.TakeStored());
    }
  } catch (const IOException& error) {
    return error.message;
  }
  return "";
}

// A staged file (a received one) follows no link and touches nothing that holds the
// name, whoever's it is: it takes the name only when the name is free, and keeps a
// name of its own otherwise; a FIFO never blocks. Once the stored file is let go, the
// directory holds what it held; what links led to, and a second link of a file at
// the name, stay as they were.
TEST(SafeFileWriter, StagedFileTakesTheNameOnlyWhenFree) {
  struct Case {
    const char* name;
    std::function<bool(const TempDir& dir)> make;  // false: not possible here
  };
  int fifo_reader = -1;
  const std::vector<Case> cases = {
      {"nothing", [](const TempDir&) { return true; }},
      {"own file, longer",
       [](const TempDir& d) { return static_cast<bool>(std::ofstream(d.File("staged")) << "older file"); }},
      {"own read-only file",
       [](const TempDir& d) {
         std::ofstream(d.File("staged")) << "older file";
         return chmod(d.File("staged").c_str(), 0444) == 0;
       }},
      {"own file with a second link",
       [](const TempDir& d) {
         std::ofstream(d.File("staged")) << "old";
         return link(d.File("staged").c_str(), d.File("second").c_str()) == 0;
       }},
      {"link to a file", [](const TempDir& d) { return symlink(d.File("kept").c_str(), d.File("staged").c_str()) == 0; }},
      {"dangling link", [](const TempDir& d) { return symlink("made", d.File("staged").c_str()) == 0; }},
      {"FIFO without a reader", [](const TempDir& d) { return mkfifo(d.File("staged").c_str(), 0644) == 0; }},
      {"FIFO with a reader",
       [&](const TempDir& d) {
         if (mkfifo(d.File("staged").c_str(), 0644) != 0) return false;
         fifo_reader = open(d.File("staged").c_str(), O_RDONLY | O_NONBLOCK);
         return fifo_reader >= 0;
       }},
      {"another user's file",
       [](const TempDir& d) {
         std::ofstream(d.File("staged")) << "theirs";
         return chown(d.File("staged").c_str(), 4242, 4242) == 0;
       }},
      {"directory", [](const TempDir& d) { return fs::create_directory(d.File("staged")); }},
  };
  for (const bool commit : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (commit ? ", committed" : ", not committed"));
      TempDir dir;
      std::ofstream(dir.File("kept")) << "precious";
      if (!c.make(dir)) {
        std::printf("[ skipped  ] %s: not possible here\n", c.name);
        continue;
      }
      const bool free = !fs::exists(fs::symlink_status(dir.File("staged")));
      const std::string before = Describe(dir.File("staged"));
      const std::vector<std::string> names_before = Names(dir.path());
      pauses.clear();
      std::optional<StoredFile> stored;
      EXPECT_EQ(Stage(dir.File("staged"), commit, stored), "");
      EXPECT_TRUE(pauses.empty());
      if (commit) {
        ASSERT_TRUE(stored);
        std::string text(3, '\0');
        stored->OpenReader()->ReadBytes(text.data(), text.size());
        EXPECT_EQ(text, "new");
        if (free) {
          EXPECT_EQ(stored->name(), "staged");
          struct stat info {};
          ASSERT_EQ(lstat(dir.File("staged").c_str(), &info), 0);
          EXPECT_TRUE(S_ISREG(info.st_mode));
          EXPECT_EQ(info.st_uid, geteuid());
          EXPECT_EQ(info.st_nlink, 1u);
          EXPECT_EQ(FileText(dir.File("staged")), "new");
        } else {
          EXPECT_EQ(stored->name().rfind(".skarvel-", 0), 0u) << stored->name();
          EXPECT_EQ(FileText(dir.File(stored->name())), "new");
          EXPECT_EQ(Describe(dir.File("staged")), before);
        }
        stored.reset();
      }
      EXPECT_EQ(Describe(dir.File("staged")), before);
      EXPECT_EQ(Names(dir.path()), names_before);
      EXPECT_EQ(FileText(dir.File("kept")), "precious");
      if (fs::exists(dir.File("second"))) {
        EXPECT_EQ(FileText(dir.File("second")), "old");
      }
      skarvel::testing::ExpectNothingWrittenIntoFifo(fifo_reader);
    }
  }
}

// A staged file is written under a name of its own until Commit; not committed, it
// is removed only while that name still leads to it: a file put in its place
// meanwhile stays, and so does a file put at the target's name.
TEST(SafeFileWriter, UncommittedStagedFileIsRemovedAsTheFileItIs) {
  TempDir dir;
  const std::string path = dir.File("staged");
  std::string own_name;
  {
    SafeFileWriter writer(path, RecordPause, SafeFileWriter::kStagedFile);
    writer.WriteBytes("new", 3);
    const std::vector<std::string> names = Names(dir.path());
    ASSERT_EQ(names.size(), 1u);
    own_name = names[0];
    EXPECT_NE(own_name, "staged");
    std::ofstream(dir.File("theirs")) << "theirs";
    fs::rename(dir.File("theirs"), dir.File(own_name));
    std::ofstream(path) << "at the name";
  }
  EXPECT_EQ(FileText(dir.File(own_name)), "theirs");
  EXPECT_EQ(FileText(path), "at the name");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{own_name, "staged"}));
}

// Two staged files of one name written at once (two servers in one directory) never
// meet: each is written whole in a file of its own, the first committed takes the
// name and the second keeps its own, each reads as it was written, and each let go
// removes its own name only.
TEST(SafeFileWriter, StagedFilesOfOneNameWrittenAtOnceStayApart) {
  TempDir dir;
  const std::string path = dir.File("staged");
  SafeFileWriter first(path, RecordPause, SafeFileWriter::kStagedFile);
  SafeFileWriter second(path, RecordPause, SafeFileWriter::kStagedFile);
  first.WriteBytes("first, longer", 13);
  second.WriteBytes("second", 6);
  first.WriteBytes(" still", 6);
  first.Commit();
  EXPECT_EQ(FileText(path), "first, longer still");
  std::optional<StoredFile> first_stored(first.TakeStored());
  second.Commit();
  std::optional<StoredFile> second_stored(second.TakeStored());
  EXPECT_EQ(FileText(path), "first, longer still");
  EXPECT_EQ(first_stored->name(), "staged");
  const std::string second_name = second_stored->name();
  EXPECT_NE(second_name, "staged");
  EXPECT_EQ(FileText(dir.File(second_name)), "second");
  std::string text(6, '\0');
  second_stored->OpenReader()->ReadBytes(text.data(), text.size());
  EXPECT_EQ(text, "second");
  first_stored.reset();
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{second_name});
  second_stored.reset();
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace skarvel::storage
