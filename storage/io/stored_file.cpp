#include "storage/io/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "storage/io/file_descriptor.h"
#include "storage/io/io_exception.h"

namespace skarvel::storage {

namespace {

bool IsStored(const struct stat& info, const StoredFile& stored) {
  return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_dev == stored.device &&
         info.st_ino == stored.inode && static_cast<uint64_t>(info.st_size) == stored.size;
}

[[noreturn]] void ThrowNotThere() { throw FileError(kOpenFailed, ENOENT); }

}  // namespace

std::unique_ptr<FileReader> OpenStoredFile(const std::string& path, const StoredFile& stored) {
  // Looked at before it is opened, so that nothing else (a device) is ever opened.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) throw FileError(kOpenFailed, errno);
  if (!IsStored(info, stored)) ThrowNotThere();
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) ThrowNotThere();  // a link came in its place
    throw FileError(kOpenFailed, errno);
  }
  if (fstat(fd.get(), &info) != 0) throw FileError(kOpenFailed, errno);
  if (!IsStored(info, stored)) ThrowNotThere();
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd.get(), "rb");
  if (file == nullptr) throw FileError(kOpenFailed, errno);
  fd.Release();
  return std::make_unique<FileReader>(file);
}

void RemoveStoredFile(const std::string& path, const StoredFile& stored) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && info.st_dev == stored.device && info.st_ino == stored.inode)
    unlink(path.c_str());
}

}  // namespace skarvel::storage
