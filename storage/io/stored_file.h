// A file the program stored whole and keeps open to read back later (a received
// upload). It is read through the descriptor that stored it, so whatever its name
// leads to meanwhile (another upload, a link, a FIFO, a file of another process) is
// never read. The file is the program's own as long as this object tracks it and
// nobody has written into it: when the object goes, so does the file's name, while
// that name still leads to this file as it was stored (whatever came to the name
// meanwhile stays, and so does a file someone wrote into: its bytes are theirs).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "storage/io/binary_reader.h"
#include "storage/io/file_descriptor.h"

namespace skarvel::storage {

class StoredFile {
 public:
  // file: open for reading, of that device and inode; directory: the directory that
  // holds it as `name`; size: the bytes written.
  StoredFile(FileDescriptor file, FileDescriptor directory, std::string name, uint64_t device, uint64_t inode,
             uint64_t size);
  ~StoredFile();
  StoredFile(StoredFile&& other) noexcept;
  StoredFile& operator=(StoredFile&& other) noexcept;
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;

  // A reader of the file from its first byte. Throws IOException "file changed since it
  // was stored" when it no longer has the length or modification time it was stored
  // with, or the errno of a failed call.
  std::unique_ptr<FileReader> OpenReader() const;

  // The file's name in its directory.
  const std::string& name() const { return name_; }
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }
  uint64_t size() const { return size_; }

 private:
  // Removes the file's name while that name still leads to it, unchanged.
  void RemoveName();
  // Whether the file (info: its status now) has the length and modification time it
  // was stored with.
  bool AsStored(const struct stat& info) const;

  FileDescriptor file_;
  FileDescriptor directory_;
  std::string name_;  // empty once removed or moved from
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
  uint64_t size_ = 0;
  struct timespec modified_ {};  // when the last byte was stored
};

// What the body of the last file frame became: the file it was stored in, or why it
// was not stored. Neither: no file frame came since the last was taken.
struct ReceivedFile {
  std::optional<StoredFile> file;
  std::string failure;
};

}  // namespace skarvel::storage
