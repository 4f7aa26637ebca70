// A file the program stored and later reads back by its name (a received upload):
// read, and removed, only while the name still leads to that very file. Whatever else
// may have come to the name meanwhile (another user's file, a link, a FIFO, an older
// file) is neither read nor removed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/io/binary_reader.h"

namespace skarvel::storage {

// The file a name led to when the program wrote it: its device and inode numbers and
// its length.
struct StoredFile {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
};

// Opens path for reading when it names, without a link, the program's own regular
// file `stored`, still of its length; it never waits on a FIFO. Otherwise throws
// IOException "can't open file (errno 2)", or the errno of a failed open.
std::unique_ptr<FileReader> OpenStoredFile(const std::string& path, const StoredFile& stored);

// Removes path while it leads to `stored`.
void RemoveStoredFile(const std::string& path, const StoredFile& stored);

}  // namespace skarvel::storage
