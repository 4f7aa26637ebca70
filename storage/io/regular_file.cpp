#include "storage/io/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "storage/io/io_exception.h"

namespace skarvel::storage {

namespace {

// Refuses what is no regular file, as a read of it would fail or never end.
void RequireRegular(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) throw FileError(kReadFailed, EISDIR);
  if (!S_ISREG(info.st_mode)) throw IOException{kNotRegularFile};
}

}  // namespace

RegularFile OpenRegularFile(const std::string& path) {
  // Looked at first, so that a device is never opened (an open may act on one).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw FileError(kOpenFailed, errno);
  RequireRegular(info);
  // Without waiting, should a FIFO have come in its place meanwhile.
  RegularFile file{FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), 0};
  if (!file.fd.valid()) throw FileError(kOpenFailed, errno);
  if (::fstat(file.fd.get(), &info) != 0) throw FileError(kOpenFailed, errno);
  RequireRegular(info);
  ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
  file.size = static_cast<uint64_t>(info.st_size);
  return file;
}

}  // namespace skarvel::storage
