/*
 * Ties an open file to the directory entry it was stored under: reading goes through the
 * descriptor, cleanup through the entry. The constructor takes the modification time as a
 * baseline, and OpenReader and RemoveName both test against it with AsStored. A move empties the
 * source's name, so one object at a time is responsible for the unlink.
 */
#include "storage/io/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "storage/io/io_exception.h"

namespace skarvel::storage {

StoredFile::StoredFile(FileDescriptor file, FileDescriptor directory, std::string name, uint64_t device,
                       uint64_t inode, uint64_t size)
    : file_(std::move(file)),
      directory_(std::move(directory)),
      name_(std::move(name)),
      device_(device),
      inode_(inode),
      size_(size) {
  // The file is complete: a later write (of someone who took the name for theirs)
  // moves its time.
  struct stat info {};
  // If fstat fails, modified_ stays zero, so a file with an ordinary time no longer passes
  // AsStored: OpenReader throws and RemoveName leaves the name.
  if (fstat(file_.get(), &info) == 0) modified_ = info.st_mtim;
}

StoredFile::~StoredFile() { RemoveName(); }

StoredFile::StoredFile(StoredFile&& other) noexcept
    : file_(std::move(other.file_)),
      directory_(std::move(other.directory_)),
      name_(std::exchange(other.name_, std::string())),
      device_(other.device_),
      inode_(other.inode_),
      size_(other.size_),
      modified_(other.modified_) {}

StoredFile& StoredFile::operator=(StoredFile&& other) noexcept {
  if (this != &other) {
    // Must come first: it needs the old directory_ and name_, with the old file_ still open.
    RemoveName();
    file_ = std::move(other.file_);
    directory_ = std::move(other.directory_);
    name_ = std::exchange(other.name_, std::string());
    device_ = other.device_;
    inode_ = other.inode_;
    size_ = other.size_;
    modified_ = other.modified_;
  }
  return *this;
}

std::unique_ptr<FileReader> StoredFile::OpenReader() const {
  struct stat info {};
  if (fstat(file_.get(), &info) != 0) throw FileError(kOpenFailed, errno);
  if (!AsStored(info)) throw IOException{"file changed since it was stored"};
  return ReadFromStart(file_);
}

bool StoredFile::AsStored(const struct stat& info) const {
  return static_cast<uint64_t>(info.st_size) == size_ && info.st_mtim.tv_sec == modified_.tv_sec &&
         info.st_mtim.tv_nsec == modified_.tv_nsec;
}

void StoredFile::RemoveName() {
  // The file is held open, so no other file can have its device and inode meanwhile.
  struct stat info {};
  // The link itself is examined, not its target, so a symbolic link at the name stays even when it
  // points to this file.
  if (!name_.empty() && directory_.valid() &&
      fstatat(directory_.get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device_ &&
      info.st_ino == inode_ && AsStored(info))
    unlinkat(directory_.get(), name_.c_str(), 0);
  name_.clear();
}

}  // namespace skarvel::storage
