#include "storage/io/safe_file_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "storage/io/io_exception.h"
#include "storage/io/kernel_file_systems.h"
#include "storage/io/path_walk.h"

namespace skarvel::storage {

namespace {

constexpr int kAttempts = 6;
constexpr int kNameAttempts = 100;

[[noreturn]] void ThrowCreateError(int error_number) { throw FileError(kCreateFailed, error_number); }

// Failures that may pass by themselves: something changed at the path meanwhile,
// or descriptors or memory ran short. A missing directory, a refused permission, a
// read-only file system or a running program's file (ETXTBSY) stays as it is.
bool RetryCanMend(int error_number) {
  switch (error_number) {
    case EEXIST:
    case EAGAIN:
    case EINTR:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EBUSY:
      return true;
    default:
      return false;
  }
}

// Compares bytes with the process's file-size limit (a write past it fails with EFBIG).
void CheckSizeLimit(uint64_t bytes) {
  if (bytes > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) throw FileError(kWriteFailed, EFBIG);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur)
    throw FileError(kWriteFailed, EFBIG);
}

// Compares bytes with the free space of fd's file system, less what the file holds.
void CheckFreeSpace(int fd, uint64_t bytes) {
  struct statvfs space {};
  struct stat info {};
  if (fstatvfs(fd, &space) != 0 || fstat(fd, &info) != 0) return;  // unknown: the writes will tell
  const uint64_t held = static_cast<uint64_t>(info.st_blocks) * 512;
  const unsigned __int128 free_bytes = static_cast<unsigned __int128>(space.f_bavail) * space.f_frsize;
  if (bytes > held && bytes - held > free_bytes) throw FileError(kWriteFailed, ENOSPC);
}

// The mode bits a file written apart keeps of the one it replaces: as a write would,
// one by another user than root clears the set-user and set-group bits.
mode_t ReplacementMode(mode_t mode) {
  mode &= 07777;
  if (geteuid() != 0) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  return mode;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A new file of a fresh name (".skarvel-" and six random characters) in directory.
FileDescriptor CreateUniquely(int directory, mode_t mode, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return FileDescriptor();
    name = ".skarvel-";
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    FileDescriptor fd(openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return FileDescriptor();
}

void ClearNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

}  // namespace

void SafeFileWriter::OwnFile::Set(int directory, const std::string& name, int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return;  // unknown identity: never removed
  FileDescriptor copy(fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return;
  directory_ = std::move(copy);
  name_ = name;
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

void SafeFileWriter::OwnFile::Remove() {
  struct stat info {};
  if (!name_.empty() && fstatat(directory_.get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == device_ && info.st_ino == inode_)
    unlinkat(directory_.get(), name_.c_str(), 0);
  name_.clear();
}

SafeFileWriter::SafeFileWriter(const std::string& path, PauseFunction pause, Kind kind) : kind_(kind) {
  for (int attempt = 1;; ++attempt) {
    const int error_number = TryOpen(path);
    if (error_number == 0) return;
    if (!RetryCanMend(error_number)) ThrowCreateError(error_number);
    pause(attempt);
    if (attempt == kAttempts) ThrowCreateError(error_number);
  }
}

void SafeFileWriter::WriteBytes(const void* source, size_t count) {
  if (count == 0) return;
  touched_ = true;
  try {
    writer_->WriteBytes(source, count);
  } catch (const IOException& error) {
    Fail(error);
  }
  bytes_written += count;
}

void SafeFileWriter::Reserve(uint64_t bytes) {
  if (bytes == 0) return;
  CheckSizeLimit(bytes);
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return;
  const int error_number = errno;
  if (error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG)
    throw FileError(kWriteFailed, error_number);
  // A file system that takes no space ahead: compare with what it has free.
  CheckFreeSpace(fd_, bytes);
}

void SafeFileWriter::CheckRoom(uint64_t bytes) {
  if (bytes == 0) return;
  CheckSizeLimit(bytes);
  CheckFreeSpace(fd_, bytes);
}

void SafeFileWriter::Commit() {
  try {
    if (kind_ == kStagedFile) {
      writer_->Close();  // read at once and removed: it need not reach the device first
    } else {
      // On the device before it takes the old file's place: a crash then leaves the
      // old file or the new one, never a short one.
      writer_->Settle(!temporary_);
      writer_->Close();
    }
  } catch (const IOException& error) {
    Fail(error);
  }
  if (temporary_) {
    // Replace only the file that was judged ours: whatever came in its place
    // meanwhile (a link, another file) is kept, and the dump is refused.
    struct stat now {};
    const bool gone = fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (!gone && !(SameFile(now, replaced_) && now.st_nlink == 1 && S_ISREG(now.st_mode))) ThrowCreateError(EBUSY);
    if (renameat(directory_.get(), own_.name().c_str(), directory_.get(), name_.c_str()) != 0)
      ThrowCreateError(errno);
  }
  own_.Release();
}

// One attempt: 0 once a file is open, or the errno of a failure, which a retry may
// mend. Refusals throw.
int SafeFileWriter::TryOpen(const std::string& path) {
  PathEnd end;
  if (const int error_number = WalkPath(path, kind_ == kFollowLinks, end)) return error_number;
  if (OnKernelFileSystem(end.directory.get()) || (end.entry.valid() && OnKernelFileSystem(end.entry.get())))
    throw IOException{kNotRegularFile};
  if (end.entry.valid() && S_ISDIR(end.info.st_mode)) ThrowCreateError(EISDIR);
  // As the kernel's fs.protected_regular: another user's file in a sticky directory
  // every user may write is not written, nor (for a staged file) replaced.
  if (end.entry.valid() && S_ISREG(end.info.st_mode) &&
      OthersEntryInStickyDirectory(end.directory.get(), end.info.st_uid))
    ThrowCreateError(EACCES);
  directory_ = std::move(end.directory);
  name_ = end.name;
  if (kind_ == kStagedFile) return OpenStaged(end.entry.valid() ? &end.info : nullptr);
  if (!end.entry.valid()) return CreateNew();
  if (!S_ISREG(end.info.st_mode)) throw IOException{kNotRegularFile};
  return OpenForDump(end.info);
}

int SafeFileWriter::CreateNew() {
  // O_EXCL: whatever appears at the name meanwhile is left to the next attempt.
  const int fd = openat(directory_.get(), name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  own_.Set(directory_.get(), name_, fd);
  Adopt(fd);
  return 0;
}

// Opens the regular file `info` describes for writing, without waiting should a FIFO
// have come in its place. A name that leads elsewhere now is looked at again (EAGAIN).
int SafeFileWriter::OpenExisting(struct stat& info, FileDescriptor& target) {
  target = FileDescriptor(
      openat(directory_.get(), name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  // Gone (ENOENT) or another kind of entry now: a race at the path.
  if (!target.valid()) return errno == ENOENT || errno == ELOOP || errno == ENXIO ? EAGAIN : errno;
  struct stat now {};
  if (fstat(target.get(), &now) != 0) return errno;
  if (!SameFile(now, info) || !S_ISREG(now.st_mode)) return EAGAIN;
  info = now;
  return 0;
}

int SafeFileWriter::OpenForDump(struct stat info) {
  FileDescriptor target;
  if (const int error_number = OpenExisting(info, target)) return error_number;
  const bool replaceable = info.st_nlink == 1 && (info.st_mode & S_IWUSR) != 0 && info.st_uid == geteuid();
  if (replaceable && CreateTemporary(info)) {
    replaced_ = info;
    return 0;
  }
  // Written over from its start and cut to the new length by Commit: a dump that
  // fails before its first byte leaves the file as it was.
  in_place_ = true;
  ClearNonBlocking(target.get());
  Adopt(target.Release());
  return 0;
}

int SafeFileWriter::OpenStaged(const struct stat* info) {
  if (info == nullptr) return CreateNew();
  if (S_ISREG(info->st_mode) && info->st_uid == geteuid() && info->st_nlink == 1) {
    // The program's own file, such as the last one received: emptied and written.
    struct stat own = *info;
    FileDescriptor target;
    if (const int error_number = OpenExisting(own, target)) return error_number;
    if (ftruncate(target.get(), 0) != 0) return errno;
    ClearNonBlocking(target.get());
    own_.Set(directory_.get(), name_, target.get());
    Adopt(target.Release());
    return 0;
  }
  // Anything else at the name (a link, a FIFO, another's file) gives way to a new file.
  std::string temporary;
  FileDescriptor fresh = CreateUniquely(directory_.get(), 0666, temporary);
  if (!fresh.valid()) return errno;
  own_.Set(directory_.get(), temporary, fresh.get());
  if (renameat(directory_.get(), temporary.c_str(), directory_.get(), name_.c_str()) != 0) {
    const int error_number = errno;
    own_.Remove();
    return error_number;
  }
  own_.Set(directory_.get(), name_, fresh.get());
  Adopt(fresh.Release());
  return 0;
}

// A temporary file beside the target with its group and mode; false when the target
// is to be written in place instead.
bool SafeFileWriter::CreateTemporary(const struct stat& target) {
  std::string name;
  FileDescriptor temporary = CreateUniquely(directory_.get(), 0600, name);
  if (!temporary.valid()) {
    // Without room for a copy, writing in place could lose what the file holds.
    if (errno == ENOSPC || errno == EDQUOT) ThrowCreateError(errno);
    return false;  // a directory the user may not write, or one that takes no new files
  }
  own_.Set(directory_.get(), name, temporary.get());
  struct stat made {};
  const bool same_group_and_mode =
      fstat(temporary.get(), &made) == 0 &&
      (made.st_gid == target.st_gid || fchown(temporary.get(), static_cast<uid_t>(-1), target.st_gid) == 0) &&
      fchmod(temporary.get(), ReplacementMode(target.st_mode)) == 0;
  if (!same_group_and_mode) {
    own_.Remove();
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
  fd_ = fd;
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  writer_ = std::make_unique<FileWriter>(file);
}

// An in-place write that failed after it began has changed the file: the error says so.
void SafeFileWriter::Fail(const IOException& error) {
  if (in_place_ && touched_) throw IOException{error.message + kPartlyWritten};
  throw error;
}

}  // namespace skarvel::storage
