#include "storage/io/safe_file_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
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
// A file system that counts no blocks (ramfs, tmpfs of no set size, some FUSE ones)
// tells nothing of its room: the writes will tell.
void CheckFreeSpace(int fd, uint64_t bytes) {
  struct statvfs space {};
  struct stat info {};
  if (fstatvfs(fd, &space) != 0 || fstat(fd, &info) != 0) return;  // unknown: the writes will tell
  if (space.f_blocks == 0) return;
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

// Creates name in directory, never over anything there, with its identity in
// `info`. A file whose identity cannot be had is removed at once: it was made a
// moment ago, and could not be told from another one later.
FileDescriptor CreateExclusive(int directory, const std::string& name, int access, mode_t mode, struct stat& info) {
  FileDescriptor fd(openat(directory, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.valid() && fstat(fd.get(), &info) != 0) {
    const int error_number = errno;
    unlinkat(directory, name.c_str(), 0);
    fd.Reset();
    errno = error_number;
  }
  return fd;
}

// A new file of a fresh name (".skarvel-" and six random characters) in directory.
FileDescriptor CreateUniquely(int directory, mode_t mode, std::string& name, struct stat& info) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return FileDescriptor();
    name = ".skarvel-";
    for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
    FileDescriptor fd = CreateExclusive(directory, name, O_RDWR, mode, info);
    if (fd.valid() || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return FileDescriptor();
}

// Whether fd's file has extended attributes (POSIX ACLs, security labels, file
// capabilities, user attributes), which a new file put in its place would not have.
// A file system without any has none; a file that cannot be looked at counts as one
// that has.
bool HasExtendedAttributes(int fd) {
  const ssize_t size = flistxattr(fd, nullptr, 0);
  return size > 0 || (size < 0 && errno != ENOTSUP);
}

// Whether fd's file is a mount point of its own (a single file bind-mounted there, as
// a container's volume): nothing can be renamed over it. False where the kernel does
// not tell.
bool IsMountRoot(int fd) {
  struct statx info {};
  return statx(fd, "", AT_EMPTY_PATH, 0, &info) == 0 && (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

void ClearNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

}  // namespace

void SafeFileWriter::OwnFile::Set(int directory, const std::string& name, const struct stat& info) {
  directory_ = directory;
  name_ = name;
  device_ = info.st_dev;
  inode_ = info.st_ino;
}

void SafeFileWriter::OwnFile::Remove() {
  struct stat info {};
  if (!name_.empty() && fstatat(directory_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == device_ && info.st_ino == inode_)
    unlinkat(directory_, name_.c_str(), 0);
  name_.clear();
}

SafeFileWriter::SafeFileWriter(const std::string& path, PauseFunction pause, Kind kind) : kind_(kind) {
  for (int attempt = 1;; ++attempt) {
    const int error_number = TryOpen(path);
    if (error_number == 0) return;
    own_.Remove();  // whatever the attempt made, before the next one
    if (!RetryCanMend(error_number) || attempt == kAttempts) ThrowCreateError(error_number);
    pause(attempt);  // between attempts only: a failure after the last is told at once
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
      writer_->Close();  // read soon and removed: it need not reach the device first
    } else {
      // On the device before it takes the old file's place: a crash then leaves the
      // old file or the new one, never a short one.
      writer_->Settle(!temporary_);
      writer_->Close();
    }
  } catch (const IOException& error) {
    Fail(error);
  }
  if (kind_ == kStagedFile) {
    TakeNameIfFree();
    return;
  }
  if (temporary_) {
    // Replace only the file that was judged ours: whatever came in its place
    // meanwhile (a link, another file) is kept, and the dump is refused.
    struct stat now {};
    const bool gone = fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (!gone && !(SameFile(now, replaced_) && now.st_nlink == 1 && S_ISREG(now.st_mode))) ThrowCreateError(EBUSY);
  }
  if (temporary_ && renameat(directory_.get(), own_.name().c_str(), directory_.get(), name_.c_str()) != 0)
    ThrowCreateError(errno);
  own_.Release();
}

// Nothing that holds the name (a file, a link, a FIFO, a directory, whoever's) is
// replaced: the name is taken only when free, in one step; else the file keeps its
// own. A file system that cannot rename without replacing gets a second link, which
// is never made over anything, and the file's own name goes.
void SafeFileWriter::TakeNameIfFree() {
  const int directory = directory_.get();
  if (renameat2(directory, own_.name().c_str(), directory, name_.c_str(), RENAME_NOREPLACE) == 0) {
    own_.Rename(name_);
    return;
  }
  if (errno != EINVAL && errno != ENOSYS) return;  // taken (EEXIST), or not to be had
  if (linkat(directory, own_.name().c_str(), directory, name_.c_str(), 0) != 0) return;
  own_.Remove();
  own_.Rename(name_);
}

StoredFile SafeFileWriter::TakeStored() {
  const std::string name = own_.name();
  own_.Release();  // the stored file removes it from now on
  return StoredFile(std::move(reader_), std::move(directory_), name, device_, inode_, bytes_written);
}

// One attempt: 0 once a file is open, or the errno of a failure, which a retry may
// mend. Refusals throw.
int SafeFileWriter::TryOpen(const std::string& path) {
  PathEnd end;
  if (const int error_number = WalkPath(path, kind_ == kFollowLinks, end)) return error_number;
  if (OnKernelFileSystem(end.directory.get())) throw IOException{kNotRegularFile};
  if (kind_ == kStagedFile) {
    // Whatever holds the name is never touched: only the directory counts.
    directory_ = std::move(end.directory);
    name_ = end.name;
    return CreateStaged();
  }
  if (end.entry.valid() && OnKernelFileSystem(end.entry.get())) throw IOException{kNotRegularFile};
  if (end.entry.valid() && S_ISDIR(end.info.st_mode)) ThrowCreateError(EISDIR);
  // As the kernel's fs.protected_regular: another user's file in a sticky directory
  // every user may write is not written.
  if (end.entry.valid() && S_ISREG(end.info.st_mode) &&
      OthersEntryInStickyDirectory(end.directory.get(), end.info.st_uid))
    ThrowCreateError(EACCES);
  directory_ = std::move(end.directory);
  name_ = end.name;
  if (!end.entry.valid()) return CreateNew();
  if (!S_ISREG(end.info.st_mode)) throw IOException{kNotRegularFile};
  return OpenForDump(end.info);
}

int SafeFileWriter::CreateNew() {
  // Exclusive: whatever appears at the name meanwhile is left to the next attempt.
  struct stat info {};
  FileDescriptor fd = CreateExclusive(directory_.get(), name_, O_WRONLY, 0666, info);
  if (!fd.valid()) return errno;
  own_.Set(directory_.get(), name_, info);
  return Adopt(fd, info);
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
  // Renaming a new file over it would lose its other names, its owner, its extended
  // attributes, or fail (a mount point).
  const bool replaceable = info.st_nlink == 1 && (info.st_mode & S_IWUSR) != 0 && info.st_uid == geteuid() &&
                           !HasExtendedAttributes(target.get()) && !IsMountRoot(target.get());
  if (replaceable) {
    if (const int error_number = CreateTemporary(info)) return error_number;
    if (temporary_) {
      replaced_ = info;
      return 0;
    }
  }
  // Written over from its start and cut to the new length by Commit: a dump that
  // fails before its first byte leaves the file as it was.
  ClearNonBlocking(target.get());
  if (const int error_number = Adopt(target, info)) return error_number;
  in_place_ = true;
  return 0;
}

// A new file under a fresh name beside the target, which takes the target's name at
// Commit only when it is free: nothing that exists at the name is written into or
// replaced, and no one meets this file half written.
int SafeFileWriter::CreateStaged() {
  std::string name;
  struct stat made {};
  FileDescriptor fresh = CreateUniquely(directory_.get(), 0666, name, made);
  if (!fresh.valid()) return errno;
  own_.Set(directory_.get(), name, made);
  // Read back later through a descriptor of its own.
  reader_ = FileDescriptor(fcntl(fresh.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader_.valid()) return errno;
  return Adopt(fresh, made);
}

// A temporary file beside the target with its group and mode. 0 with temporary_ set;
// 0 without when the target is to be written in place instead; or the errno of a
// failure that a retry may mend.
int SafeFileWriter::CreateTemporary(const struct stat& target) {
  std::string name;
  struct stat made {};
  FileDescriptor temporary = CreateUniquely(directory_.get(), 0600, name, made);
  if (!temporary.valid()) {
    const int error_number = errno;
    // Without room for a copy, writing in place could lose what the file holds.
    if (error_number == ENOSPC || error_number == EDQUOT) ThrowCreateError(error_number);
    // Descriptors or memory short, names taken: not a directory that takes no files.
    if (RetryCanMend(error_number)) return error_number;
    return 0;  // a directory the user may not write, or one that takes no new files
  }
  own_.Set(directory_.get(), name, made);
  const bool same_group_and_mode =
      (made.st_gid == target.st_gid || fchown(temporary.get(), static_cast<uid_t>(-1), target.st_gid) == 0) &&
      fchmod(temporary.get(), ReplacementMode(target.st_mode)) == 0;
  if (!same_group_and_mode) {
    own_.Remove();
    return 0;
  }
  if (const int error_number = Adopt(temporary, made)) return error_number;
  temporary_ = true;
  return 0;
}

// Writes go to fd from now on; `info` is its file's.
int SafeFileWriter::Adopt(FileDescriptor& fd, const struct stat& info) {
  std::FILE* file = fdopen(fd.get(), "wb");
  if (!file) return errno;
  fd_ = fd.Release();
  device_ = info.st_dev;
  inode_ = info.st_ino;
  writer_ = std::make_unique<FileWriter>(file);
  return 0;
}

// An in-place write that failed after it began has changed the file: the error says so.
void SafeFileWriter::Fail(const IOException& error) {
  if (in_place_ && touched_) throw IOException{error.message + kPartlyWritten};
  throw error;
}

}  // namespace skarvel::storage
