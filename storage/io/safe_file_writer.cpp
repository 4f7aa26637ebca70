#include "storage/io/safe_file_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "storage/io/io_exception.h"

namespace skarvel::storage {

namespace {

constexpr int kAttempts = 6;
constexpr int kMaxLinksFollowed = 40;  // the kernel's own limit

[[noreturn]] void ThrowCreateError(int error_number) { throw FileError(kCreateFailed, error_number); }

// The directory part of a path with its last '/', or "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where the symbolic links at the end of path lead (path itself when it is no link).
// A relative link text counts from the link's own directory.
std::string FollowLinks(std::string path) {
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (followed == kMaxLinksFollowed) ThrowCreateError(ELOOP);
    std::vector<char> text(PATH_MAX);
    const ssize_t size = readlink(path.c_str(), text.data(), text.size());
    if (size < 0) ThrowCreateError(errno);
    if (static_cast<size_t>(size) == text.size()) ThrowCreateError(ENAMETOOLONG);
    const std::string link(text.data(), static_cast<size_t>(size));
    path = !link.empty() && link[0] == '/' ? link : DirectoryOf(path) + link;
  }
}

// Closes the descriptor it holds unless it was released.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Release() { return std::exchange(fd, -1); }

  int fd;
};

}  // namespace

void SafeFileWriter::CreatedFile::Set(const std::string& path, int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return;  // unknown identity: never removed
  path_ = path;
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

void SafeFileWriter::CreatedFile::Remove() {
  struct stat info {};
  if (!path_.empty() && lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    unlink(path_.c_str());
  path_.clear();
}

SafeFileWriter::SafeFileWriter(const std::string& path, PauseFunction pause) {
  for (int attempt = 1;; ++attempt) {
    const int error_number = TryOpen(path);
    if (error_number == 0) return;
    pause(attempt);
    if (attempt == kAttempts) ThrowCreateError(error_number);
  }
}

void SafeFileWriter::Commit() {
  // On the device before it takes the old file's place: a crash then leaves the
  // old file or the new one, never a short one.
  writer_->Settle(!temporary_);
  writer_->Close();
  if (temporary_) {
    // Replace only the file that was judged ours: whatever came in its place
    // meanwhile (a link, another file) is kept, and the dump is refused.
    struct stat now {};
    const bool gone = lstat(target_.c_str(), &now) != 0 && errno == ENOENT;
    if (!gone && !(now.st_dev == replaced_device_ && now.st_ino == replaced_inode_ && now.st_nlink == 1 &&
                   S_ISREG(now.st_mode)))
      ThrowCreateError(EBUSY);
    if (std::rename(created_.path().c_str(), target_.c_str()) != 0) ThrowCreateError(errno);
  }
  created_.Release();
}

// One attempt: 0 once a file is open, or the errno of a failed creation, which may
// pass. Refusals throw.
int SafeFileWriter::TryOpen(const std::string& path) {
  target_ = FollowLinks(path);
  struct stat info {};
  if (lstat(target_.c_str(), &info) != 0) {
    if (errno != ENOENT) ThrowCreateError(errno);
    return CreateNew();
  }
  if (S_ISDIR(info.st_mode)) ThrowCreateError(EISDIR);
  if (!S_ISREG(info.st_mode)) throw IOException{kNotRegularFile};
  OpenExisting();
  return 0;
}

int SafeFileWriter::CreateNew() {
  // O_EXCL: whatever appears at the path meanwhile is left to the next attempt.
  const int fd = open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  created_.Set(target_, fd);
  Adopt(fd);
  return 0;
}

void SafeFileWriter::OpenExisting() {
  // Should the path have become a FIFO since it was looked at, the open does not wait
  // for a reader.
  Descriptor target(open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (target.fd < 0) ThrowCreateError(errno);
  struct stat info {};
  if (fstat(target.fd, &info) != 0) ThrowCreateError(errno);
  if (!S_ISREG(info.st_mode)) throw IOException{kNotRegularFile};
  const bool replaceable = info.st_nlink == 1 && (info.st_mode & S_IWUSR) != 0 && info.st_uid == geteuid();
  if (replaceable && CreateTemporary(info)) {
    replaced_device_ = info.st_dev;
    replaced_inode_ = info.st_ino;
    return;
  }
  // Written over from its start and cut to the new length by Commit: a dump that
  // fails before its first byte leaves the file as it was.
  fcntl(target.fd, F_SETFL, fcntl(target.fd, F_GETFL) & ~O_NONBLOCK);
  Adopt(target.Release());
}

// A temporary file beside the target with its group and mode; false when the target
// is to be written in place instead.
bool SafeFileWriter::CreateTemporary(const struct stat& target) {
  std::string name = DirectoryOf(target_) + ".skarvel-XXXXXX";
  Descriptor temporary(mkostemp(name.data(), O_CLOEXEC));
  if (temporary.fd < 0) {
    // Without room for a copy, writing in place could lose what the file holds.
    if (errno == ENOSPC || errno == EDQUOT) ThrowCreateError(errno);
    return false;  // a directory the user may not write, or one that takes no new files
  }
  created_.Set(name, temporary.fd);
  struct stat made {};
  const bool same_group_and_mode =
      fstat(temporary.fd, &made) == 0 &&
      (made.st_gid == target.st_gid || fchown(temporary.fd, static_cast<uid_t>(-1), target.st_gid) == 0) &&
      fchmod(temporary.fd, target.st_mode & 07777) == 0;
  if (!same_group_and_mode) {
    created_.Remove();
    return false;
  }
  temporary_ = true;
  Adopt(temporary.Release());
  return true;
}

void SafeFileWriter::Adopt(int fd) {
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int error_number = errno;
    close(fd);
    ThrowCreateError(error_number);
  }
  writer_ = std::make_unique<FileWriter>(file);
}

}  // namespace skarvel::storage
