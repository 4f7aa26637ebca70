// Byte sources for tree files and worker payloads: one virtual read of a byte count.
// Numbers are little-endian (the host order on x86-64), so values are read raw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "storage/io/file_descriptor.h"

namespace skarvel::storage {

class BinaryReader {
 public:
  virtual ~BinaryReader() = default;
  // Reads exactly count bytes or throws IOException (a file that ends first:
  // kFileTruncated).
  virtual void ReadBytes(void* destination, size_t count) = 0;

  // Bytes the source still holds; kUnknownBytesLeft when it cannot tell. Readers of
  // untrusted data check a stored length against it before allocating for it.
  virtual uint64_t BytesLeft() const { return kUnknownBytesLeft; }
  static constexpr uint64_t kUnknownBytesLeft = UINT64_MAX;
  // Throws what a read past the end of the source throws (a file: kFileTruncated), for a
  // stored length found beyond the bytes left before anything is read or allocated for it.
  [[noreturn]] virtual void ThrowAtEnd() const;

  template <class T>
  T ReadValue() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    ReadBytes(&value, sizeof value);
    return value;
  }

  uint64_t bytes_read = 0;  // bytes a file reader has read; memory readers leave it at 0
  int32_t version = -1;     // version of the tree file being read; -1 when none
};

class FileReader final : public BinaryReader {
 public:
  // Takes the file's size when it is a regular file, for BytesLeft.
  explicit FileReader(std::FILE* file);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  void ReadBytes(void* destination, size_t count) override;
  // For a regular file read from its start: its size less the bytes read.
  uint64_t BytesLeft() const override;
  [[noreturn]] void ThrowAtEnd() const override;

  // A 64-bit digest of the whole content of a regular file, whatever has been read of
  // it (0 for any other file); the read position does not move. Throws IOException
  // with the read message.
  uint64_t ContentDigest() const;

  // Positions the file count bytes before its end and reads the last count bytes.
  // A file that cannot be positioned there (one shorter than count bytes):
  // IOException kPositionFailed; a failed read: as ReadBytes.
  std::vector<uint8_t> ReadLastBytes(size_t count);

 private:
  std::FILE* file_;
  int64_t file_size_ = -1;  // -1: not a regular file
};

// Opens path for reading as a regular file (see OpenRegularFile: a FIFO, a device or
// a directory is refused, never waited on); throws IOException.
std::unique_ptr<FileReader> OpenFileReader(const std::string& path);

// A reader of an open file from its first byte, on a descriptor of its own: the same
// file read again, whatever its name leads to by now. Throws IOException (the open
// message with errno).
std::unique_ptr<FileReader> ReadFromStart(const FileDescriptor& file);

// Reads from a byte vector that the caller owns and keeps alive. A read past the
// end throws IOException and copies nothing, so truncated data never passes as
// stale bytes.
class MemoryReader final : public BinaryReader {
 public:
  explicit MemoryReader(const std::vector<uint8_t>& bytes) : bytes_(&bytes) {}

  void ReadBytes(void* destination, size_t count) override;
  uint64_t BytesLeft() const override { return Remaining(); }

  uint64_t Offset() const { return offset_; }
  uint64_t Remaining() const { return bytes_->size() - offset_; }

 private:
  const std::vector<uint8_t>* bytes_;
  uint64_t offset_ = 0;
};

}  // namespace skarvel::storage
