// WalkPath: which symbolic links it follows. The oracle is the rule of the kernel's
// fs.protected_symlinks (a link in a sticky world-writable directory is followed only
// when the follower or the directory's owner owns it), applied here whatever the
// machine's own setting.
#include "storage/io/path_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace skarvel::storage {
namespace {

using skarvel::testing::TempDir;

constexpr uid_t kOther = 4242;
constexpr uid_t kThird = 4343;

struct LinkCase {
  const char* name;
  mode_t directory_mode;
  uid_t directory_owner;  // 0: the test's own user
  uid_t link_owner;       // 0: the test's own user
  bool followed;
};

uid_t Owner(uid_t wanted) { return wanted == 0 ? geteuid() : wanted; }

// Makes dir/holder (of the case's mode and owner) with a link "hop" in it to dir/real,
// a directory holding "file". False when the owners cannot be set here.
bool MakeHolder(const TempDir& dir, const LinkCase& c) {
  const std::string holder = dir.File("holder");
  std::filesystem::create_directory(dir.File("real"));
  std::ofstream(dir.File("real/file")) << "x";
  std::filesystem::create_directory(holder);
  if (chmod(holder.c_str(), c.directory_mode) != 0) return false;
  if (symlink(dir.File("real").c_str(), (holder + "/hop").c_str()) != 0) return false;
  if (symlink(dir.File("real/file").c_str(), (holder + "/last").c_str()) != 0) return false;
  for (const char* link : {"/hop", "/last"})
    if (lchown((holder + link).c_str(), Owner(c.link_owner), static_cast<gid_t>(-1)) != 0) return false;
  return chown(holder.c_str(), Owner(c.directory_owner), static_cast<gid_t>(-1)) == 0;
}

// Every link, as the last part of a path and inside it: followed or refused with
// EACCES by the rule; not followed as the last part when told so.
TEST(WalkPath, FollowsLinksWhereTheKernelsProtectionWould) {
  const std::vector<LinkCase> cases = {
      {"own link in a sticky world-writable directory", 01777, 0, 0, true},
      {"another user's link in a sticky world-writable directory", 01777, 0, kOther, false},
      {"the directory owner's link there", 01777, kOther, kOther, true},
      {"own link in another user's sticky directory", 01777, kOther, 0, true},
      {"a third user's link in another user's sticky directory", 01777, kOther, kThird, false},
      {"another user's link in a world-writable directory without sticky bit", 00777, 0, kOther, true},
      {"another user's link in a sticky directory others may not write", 01775, 0, kOther, true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!MakeHolder(dir, c)) {
      std::printf("[ skipped  ] %s: owners cannot be set here\n", c.name);
      continue;
    }
    const int expected = c.followed ? 0 : EACCES;
    PathEnd last;
    EXPECT_EQ(WalkPath(dir.File("holder/last"), true, last), expected);
    if (c.followed) {
      EXPECT_EQ(last.name, "file");
      EXPECT_TRUE(last.entry.valid() && S_ISREG(last.info.st_mode));
    }
    PathEnd inside;
    EXPECT_EQ(WalkPath(dir.File("holder/hop/file"), true, inside), expected);
    if (c.followed) {
      EXPECT_EQ(inside.name, "file");
    }
    // A link that is the end is not followed, so not judged.
    PathEnd link;
    EXPECT_EQ(WalkPath(dir.File("holder/last"), false, link), 0);
    EXPECT_EQ(link.name, "last");
    EXPECT_TRUE(link.entry.valid() && S_ISLNK(link.info.st_mode));
  }
}

// What the path holds beyond its links: the end of every kind of path.
TEST(WalkPath, EndsOfPaths) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  std::ofstream(dir.File("sub/file")) << "x";
  ASSERT_EQ(symlink("sub/../sub/./file", dir.File("relative").c_str()), 0);
  ASSERT_EQ(symlink("missing/new", dir.File("into_missing").c_str()), 0);
  ASSERT_EQ(symlink("sub/new", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
  struct Case {
    std::string path;
    int error_number;
    std::string name;  // of the end, when found
    bool exists;
  };
  const std::vector<Case> cases = {
      {dir.File("sub/file"), 0, "file", true},
      {dir.File("sub//./file"), 0, "file", true},
      {dir.File("relative"), 0, "file", true},
      {dir.File("dangling"), 0, "new", false},
      {dir.File("into_missing"), ENOENT, "", false},
      {dir.File("missing/new"), ENOENT, "", false},
      {dir.File("sub/file/new"), ENOTDIR, "", false},
      {dir.File("loop"), ELOOP, "", false},
      {dir.File("sub/"), 0, ".", true},
      {"", ENOENT, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathEnd end;
    ASSERT_EQ(WalkPath(c.path, true, end), c.error_number);
    if (c.error_number != 0) continue;
    EXPECT_EQ(end.name, c.name);
    EXPECT_EQ(end.entry.valid(), c.exists);
  }
}

}  // namespace
}  // namespace skarvel::storage
