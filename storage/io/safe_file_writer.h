// Writes a whole file at a path without replacing anything that is not the program's
// to replace.
//
// A symbolic link is followed to the file it names (a dangling link: that file is
// created), and the link stays. An existing regular file is opened for writing
// first; then, when the program's user owns it, may write it and it has one link, it
// is written apart in a temporary file of its directory with the same group and mode
// and renamed over it by Commit, so a write that fails part-way keeps what it held.
// Any other regular file that opens for writing is written in place (over its old
// bytes, cut to the new length by Commit), keeping its links, owner and mode; so is a replaceable one when its directory takes no
// temporary file, unless for want of space (then it is refused). A directory, FIFO,
// device or socket is refused before anything is opened for writing, and so is a
// file that does not open for writing; only the creation of a new file is retried,
// as OpenFileWriter retries.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "storage/io/binary_writer.h"

namespace skarvel::storage {

class SafeFileWriter {
 public:
  // Throws IOException: "can't create file (errno N)" or "not a regular file".
  explicit SafeFileWriter(const std::string& path, PauseFunction pause = SleepSeconds);
  // Without Commit the file this writer created (the temporary or a new file) is removed.
  ~SafeFileWriter() = default;
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  FileWriter& Writer() { return *writer_; }
  // Puts the file on its device, closes it and renames a temporary over the
  // target, unless the target is no longer the file it was; throws IOException.
  void Commit();

 private:
  // A file this writer made: removed unless released, and only while its name still
  // leads to it.
  class CreatedFile {
   public:
    ~CreatedFile() { Remove(); }
    void Set(const std::string& path, int fd);
    void Remove();
    void Release() { path_.clear(); }
    const std::string& path() const { return path_; }

   private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
  };

  int TryOpen(const std::string& path);
  int CreateNew();
  void OpenExisting();
  bool CreateTemporary(const struct stat& target);
  void Adopt(int fd);

  std::string target_;  // the path with the links of its last part followed
  bool temporary_ = false;
  dev_t replaced_device_ = 0;  // the file a temporary is to replace
  ino_t replaced_inode_ = 0;
  CreatedFile created_;  // declared before writer_: the file is closed before it is removed
  std::unique_ptr<FileWriter> writer_;
};

}  // namespace skarvel::storage
