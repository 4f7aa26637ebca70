/*
 * Writes bytes to a file or a growing vector, turning file failures into exceptions. File output
 * is buffered, so an error may first show in Settle or Close; the destructor also closes the file
 * but ignores failure, so callers need Close to learn of it.
 */
#include "storage/io/binary_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "eval/fault_injection.h"
#include "storage/io/io_exception.h"

namespace skarvel::storage {

FileWriter::~FileWriter() {
  if (file_) std::fclose(file_);
}

void FileWriter::WriteBytes(const void* source, size_t count) {
  if (count == 0) return;
  if (!file_) throw FileError(kWriteFailed, EBADF);
  errno = 0;
  if (eval::FileWriteFails()) throw FileError(kWriteFailed, ENOSPC);
  if (std::fwrite(source, count, 1, file_) != 1) throw FileError(kWriteFailed, errno);
  bytes_written += count;
}

void FileWriter::Settle(bool cut_to_written) {
  if (!file_) throw FileError(kCloseFailed, EBADF);
  errno = 0;
  // The flush comes first: bytes still in the stdio buffer would otherwise miss both the cut and
  // the sync.
  if (std::fflush(file_) != 0) throw FileError(kCloseFailed, errno);
  const int fd = ::fileno(file_);
  if (cut_to_written && ::ftruncate(fd, static_cast<off_t>(bytes_written)) != 0) throw FileError(kCloseFailed, errno);
  if (::fsync(fd) != 0) throw FileError(kCloseFailed, errno);
}

void FileWriter::Close() {
  if (!file_) return;
  std::FILE* file = file_;
  // Cleared before fclose, so that neither the destructor nor a second Close closes the file
  // again, even after a throw.
  file_ = nullptr;
  errno = 0;
  const bool failed = std::fclose(file) != 0;
  if (failed || eval::FileWriteFails()) throw FileError(kCloseFailed, failed ? errno : ENOSPC);
}

void SleepSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

std::unique_ptr<FileWriter> OpenFileWriter(const std::string& path, PauseFunction pause) {
  constexpr int kAttempts = 6;
  for (int attempt = 1;; ++attempt) {
    errno = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) return std::make_unique<FileWriter>(file);
    const int error_number = errno;
    // Five failures pause with 1 to 5; the sixth throws at once, with the errno saved from fopen.
    if (attempt == kAttempts) throw FileError(kCreateFailed, error_number);
    pause(attempt);
  }
}

void MemoryWriter::WriteBytes(const void* source, size_t count) {
  if (count == 0) return;
  const auto* bytes_in = static_cast<const uint8_t*>(source);
  bytes.insert(bytes.end(), bytes_in, bytes_in + count);
}

}  // namespace skarvel::storage
