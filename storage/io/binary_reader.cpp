/*
 * Supplies exact-length reads from files and from memory, where a short read throws instead of
 * returning partial data. File readers count the bytes read against the size taken at
 * construction, which lets callers test a stored length first. The open functions hand a
 * descriptor over to a stdio stream that the reader then owns and closes.
 */
#include "storage/io/binary_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/io/io_exception.h"
#include "storage/io/regular_file.h"

namespace skarvel::storage {

void BinaryReader::ThrowAtEnd() const { ThrowDataEndsEarly("data ends early"); }

FileReader::FileReader(std::FILE* file) : file_(file) {
  struct stat status {};
  if (file_ && fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode)) file_size_ = status.st_size;
}

FileReader::~FileReader() {
  if (file_) std::fclose(file_);
}

void FileReader::ReadBytes(void* destination, size_t count) {
  if (count == 0) return;
  errno = 0;
  // Reading one item of count bytes makes any partial read return 0. errno was cleared above, so
  // an old error is not taken for this one.
  if (std::fread(destination, count, 1, file_) != 1) throw ShortReadError(file_, errno);
  bytes_read += count;
}

uint64_t FileReader::BytesLeft() const {
  if (file_size_ < 0) return kUnknownBytesLeft;
  const uint64_t size = static_cast<uint64_t>(file_size_);
  // The file can grow after its size was taken, so the count is held at 0 rather than wrapping
  // round.
  return bytes_read < size ? size - bytes_read : 0;
}

void FileReader::ThrowAtEnd() const { throw IOException{kFileTruncated, DataFault::kEndsEarly}; }

uint64_t FileReader::ContentDigest() const {
  if (file_size_ < 0) return 0;
  struct Free {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  const std::unique_ptr<XXH3_state_t, Free> state(XXH3_createState());
  if (!state) throw std::bad_alloc();
  XXH3_64bits_reset(state.get());
  std::vector<char> block(size_t{1} << 20);
  // Read by position: the reader's own position stays where it is.
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fileno(file_), block.data(), block.size(), offset);
    // An interrupted read is retried at the same offset, so no bytes are skipped or hashed twice.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError(kReadFailed, errno);
    if (got == 0) break;
    XXH3_64bits_update(state.get(), block.data(), static_cast<size_t>(got));
    offset += got;
  }
  return XXH3_64bits_digest(state.get());
}

std::vector<uint8_t> FileReader::ReadLastBytes(size_t count) {
  errno = 0;
  if (std::fseek(file_, -static_cast<long>(count), SEEK_END) != 0) throw FileError(kPositionFailed, errno);
  std::vector<uint8_t> bytes(count);
  errno = 0;
  if (count > 0 && std::fread(bytes.data(), count, 1, file_) != 1) throw ShortReadError(file_, errno);
  return bytes;
}

std::unique_ptr<FileReader> OpenFileReader(const std::string& path) {
  // A regular file only: a FIFO would hold the open, or the reads, for good.
  RegularFile regular = OpenRegularFile(path);
  errno = 0;
  std::FILE* file = ::fdopen(regular.fd.get(), "rb");
  if (!file) throw FileError(kOpenFailed, errno);
  // Ownership passes only once fdopen has succeeded; from then on fclose closes the descriptor,
  // and keeping it here too would close it twice.
  regular.fd.Release();
  return std::make_unique<FileReader>(file);
}

std::unique_ptr<FileReader> ReadFromStart(const FileDescriptor& file) {
  // From the first byte: the copies share one offset, which an earlier read has moved.
  FileDescriptor fd(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid() || lseek(fd.get(), 0, SEEK_SET) != 0) throw FileError(kOpenFailed, errno);
  std::FILE* stream = ::fdopen(fd.get(), "rb");
  if (stream == nullptr) throw FileError(kOpenFailed, errno);
  fd.Release();
  return std::make_unique<FileReader>(stream);
}

void MemoryReader::ReadBytes(void* destination, size_t count) {
  if (count == 0) return;
  // Comparing with the remainder avoids overflow in offset_ + count. At offset 6 of 10 bytes, a
  // read of 5 fails and moves the offset to 10, so later non-empty reads fail too.
  if (count > Remaining()) {
    offset_ = bytes_->size();
    ThrowAtEnd();
  }
  std::memcpy(destination, bytes_->data() + offset_, count);
  offset_ += count;
}

}  // namespace skarvel::storage
