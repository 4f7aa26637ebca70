// Byte sinks for tree files and worker payloads: one virtual write of a byte count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace skarvel::storage {

class BinaryWriter {
 public:
  virtual ~BinaryWriter() = default;
  // Writes count bytes or throws IOException.
  virtual void WriteBytes(const void* source, size_t count) = 0;

  template <class T>
  void WriteValue(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    WriteBytes(&value, sizeof value);
  }

  uint64_t bytes_written = 0;  // bytes a file writer has written; memory writers leave it at 0
};

// Close() reports a failing close; the destructor closes silently (after an
// earlier error, or when the caller did not close), so it never throws.
class FileWriter final : public BinaryWriter {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void WriteBytes(const void* source, size_t count) override;
  // Flushes the file, cuts it to the bytes written when asked (a file written over
  // may have held more) and waits until its device holds it, so that write-back
  // errors are told; throws IOException with the close message.
  void Settle(bool cut_to_written);
  // Flushes and closes the file; throws IOException with the close message.
  void Close();

 private:
  std::FILE* file_;
};

// Pauses the opener between attempts; the default sleeps.
using PauseFunction = void (*)(int seconds);
void SleepSeconds(int seconds);

// Opens path for writing ("wb"). A failed open is retried after pauses of 1, 2,
// 3, 4 and 5 seconds; when the sixth attempt fails the opener throws IOException
// with the create message at once.
std::unique_ptr<FileWriter> OpenFileWriter(const std::string& path, PauseFunction pause = SleepSeconds);

// Counts the bytes it is given and keeps none: the size of a file before it is written.
class CountingWriter final : public BinaryWriter {
 public:
  void WriteBytes(const void*, size_t count) override { bytes_written += count; }
};

class MemoryWriter final : public BinaryWriter {
 public:
  void WriteBytes(const void* source, size_t count) override;
  std::vector<uint8_t> TakeBytes() { return std::move(bytes); }

  std::vector<uint8_t> bytes;
};

}  // namespace skarvel::storage
