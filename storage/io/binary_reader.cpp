#include "storage/io/binary_reader.h"

#include <cerrno>
#include <cstring>

#include "storage/io/io_exception.h"

namespace skarvel::storage {

FileReader::~FileReader() {
  if (file_) std::fclose(file_);
}

void FileReader::ReadBytes(void* destination, size_t count) {
  if (count == 0) return;
  errno = 0;
  if (std::fread(destination, count, 1, file_) != 1) throw FileError(kReadFailed, errno);
  bytes_read += count;
}

std::unique_ptr<FileReader> OpenFileReader(const std::string& path) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw FileError(kOpenFailed, errno);
  return std::make_unique<FileReader>(file);
}

void MemoryReader::ReadBytes(void* destination, size_t count) {
  if (count == 0) return;
  if (count > Remaining()) {
    offset_ = bytes_->size();
    ThrowCorruptData("data ends early");
  }
  std::memcpy(destination, bytes_->data() + offset_, count);
  offset_ += count;
}

}  // namespace skarvel::storage
