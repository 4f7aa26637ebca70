// Writes a whole file at a path without writing into anything that is not the
// program's to write.
//
// The path is walked part by part (path_walk.h): another user's symbolic link in a
// sticky world-writable directory is not followed (EACCES). Files of the kernel's own
// file systems (/proc, /sys and those under it) are refused ("not a regular file"), and
// so is a directory (EISDIR), FIFO, device or socket, before anything is opened for
// writing. In a sticky world-writable directory (such as /tmp) a file that neither the
// program's user nor the directory's owner owns is refused (EACCES), as the kernel's
// fs.protected_regular refuses it, whatever this machine's setting. Only a failure that
// a retry can mend (a race at the path, a shortage of descriptors or memory) is
// retried, after the pauses of OpenFileWriter; any other failure (a running program's
// file, ETXTBSY, among them) is told at once.
//
// A dump (kFollowLinks) follows links to the file they name (a dangling link: that
// file is created). An existing regular file that opens for writing is written apart
// in a temporary file of its directory with the same group and mode (less the set-user
// and set-group bits, which a write clears, unless the user is root) and renamed over
// it by Commit when the program's user owns it, may write it and it has one link, no
// extended attribute and no mount of its own (a single file bind-mounted there), so
// a write that fails part-way keeps what it held. Any other regular file is written
// in place (over its old bytes, cut to the new length by Commit), keeping its links,
// owner, mode and attributes; so is a replaceable one when its directory takes no
// temporary file, unless for want of space (then it is refused). A temporary file
// that cannot be made for want of descriptors or memory is retried as any such
// failure, never a reason to write in place. Reserve takes the space first, so a
// full file system leaves an in-place file as it was; an in-place write that fails
// after its first byte says so in its error ("..., file partly written").
//
// A received file (kStagedFile) never touches anything that exists: it is written
// whole into a new file of the program's own under a fresh name (".skarvel-" and six
// characters) in the target's directory, and Commit gives it the target's name only
// when nothing holds that name (no file, link, FIFO or directory, of whoever), in one
// step that replaces nothing; else it keeps its own name. So whoever else writes at
// that name (a second server in the same directory) never meets a file half
// written, nor this writer theirs, and a user's file at the name stays as it is.
// TakeStored hands the committed file over, open for reading, with the
// responsibility for its name (see StoredFile); until then the file is removed with
// the writer, while its name still leads to it. CheckRoom, not Reserve, suits a
// received file: it takes no space for bytes that have not come. A file system that
// counts no blocks (ramfs) is not taken for a full one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "storage/io/binary_writer.h"
#include "storage/io/file_descriptor.h"
#include "storage/io/io_exception.h"
#include "storage/io/stored_file.h"

namespace skarvel::storage {

// Appended to the error of an in-place write that failed after its first byte.
inline constexpr const char* kPartlyWritten = ", file partly written";

class SafeFileWriter final : public BinaryWriter {
 public:
  enum Kind { kFollowLinks, kStagedFile };

  // Throws IOException: "can't create file (errno N)" or "not a regular file".
  explicit SafeFileWriter(const std::string& path, PauseFunction pause = SleepSeconds, Kind kind = kFollowLinks);
  // Without Commit the file this writer created (the temporary, a new or a staged
  // file) is removed, while its name still leads to it; so is a staged file that was
  // committed but not taken.
  ~SafeFileWriter() override = default;
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  void WriteBytes(const void* source, size_t count) override;
  // Makes sure the file system holds `bytes` for the file before any is written;
  // throws IOException "can't write to file (errno N)" when it cannot (ENOSPC, EDQUOT,
  // EFBIG: past the process's file-size limit). Where space cannot be taken ahead, the
  // free space is compared.
  void Reserve(uint64_t bytes);
  // Compares `bytes` with the free space and the file-size limit, taking nothing;
  // throws as Reserve does.
  void CheckRoom(uint64_t bytes);
  // A dump: puts the file on its device, closes it and renames a temporary over the
  // target, unless the target is no longer the file it was. A staged file: closes it
  // and gives it the target's name when that is free. Throws IOException.
  void Commit();
  // A committed staged file, held open for reading, under the name it has (once).
  StoredFile TakeStored();

 private:
  // A file this writer made or emptied: removed unless released, and only while its
  // name still leads to it. It borrows the writer's directory descriptor, so that
  // keeping track of a file never needs a descriptor more.
  class OwnFile {
   public:
    ~OwnFile() { Remove(); }
    // `info`: the file's identity.
    void Set(int directory, const std::string& name, const struct stat& info);
    void Remove();
    void Release() { name_.clear(); }
    // The same file is known by this name now.
    void Rename(const std::string& name) { name_ = name; }
    const std::string& name() const { return name_; }

   private:
    int directory_ = -1;
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
  };

  int TryOpen(const std::string& path);
  int CreateNew();
  int OpenExisting(struct stat& info, FileDescriptor& target);
  int OpenForDump(struct stat info);
  int CreateStaged();
  void TakeNameIfFree();
  int CreateTemporary(const struct stat& target);
  int Adopt(FileDescriptor& fd, const struct stat& info);
  [[noreturn]] void Fail(const IOException& error);

  Kind kind_;
  FileDescriptor directory_;  // holds the target
  std::string name_;          // the target's name in it
  bool temporary_ = false;
  struct stat replaced_ {};   // the file a temporary is to replace
  bool in_place_ = false;     // writes go over the target's old bytes
  bool touched_ = false;      // a write has begun
  int fd_ = -1;               // of writer_
  FileDescriptor reader_;     // a staged file's, open for reading
  uint64_t device_ = 0;       // of fd_'s file
  uint64_t inode_ = 0;
  // After directory_, which it borrows, and before writer_: the file is closed
  // before it is removed, and removed before the directory is closed.
  OwnFile own_;
  std::unique_ptr<FileWriter> writer_;
};

}  // namespace skarvel::storage
