// SafeFileWriter: which failures are retried, and what an unfinished write leaves.
#include "storage/io/safe_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "storage/io/io_exception.h"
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

// A refusal is not transient: it comes at once, without the pauses of a failed creation.
TEST(SafeFileWriter, RefusalsComeWithoutPauses) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir& dir)> make;  // returns the path to open
    std::string message;
  };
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
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.make(dir);
    pauses.clear();
    EXPECT_EQ(OpenError(path), c.message) << c.name;
    EXPECT_TRUE(pauses.empty()) << c.name;
  }
  if (geteuid() != 0) {
    TempDir dir;
    std::ofstream(dir.File("target")) << "old";
    chmod(dir.File("target").c_str(), 0444);
    pauses.clear();
    EXPECT_EQ(OpenError(dir.File("target")), Create(EACCES));
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(FileText(dir.File("target")), "old");
  }
}

// A new file that cannot be created is tried six times, and nothing is left.
TEST(SafeFileWriter, NewFileCreationIsRetried) {
  TempDir dir;
  pauses.clear();
  EXPECT_EQ(OpenError(dir.File("missing/new")), Create(ENOENT));
  EXPECT_EQ(pauses, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(Names(dir.path()).empty());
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
      writer.Writer().WriteBytes("new", 3);
    }
    EXPECT_EQ(Names(dir.path()), existing ? std::vector<std::string>{"target"} : std::vector<std::string>{});
    EXPECT_EQ(FileText(path), existing ? "old" : "");
    {
      SafeFileWriter writer(path, RecordPause);
      writer.Writer().WriteBytes("new", 3);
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
    writer.Writer().WriteBytes("new", 3);
    writer.Commit();
  }
  EXPECT_EQ(FileText(dir.File("other")), "new");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"other", "target"}));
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
        writer.Writer().WriteBytes("new", 3);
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
    writer.Writer().WriteBytes("new", 3);
    writer.Commit();
  } catch (const IOException& e) {
    error = e.message;
  }
  chmod(dir.File("sub").c_str(), 0755);  // before any assertion, so the directory can go
  EXPECT_EQ(error, "");
  EXPECT_EQ(FileText(path), "new");
  EXPECT_EQ(Names(dir.File("sub")), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace skarvel::storage
