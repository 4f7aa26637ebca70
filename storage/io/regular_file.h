// Opening a file that is to be read whole and whose length must be known first (a
// file sent in a file frame): a regular file, opened once, checked through the
// descriptor that is then read.
#pragma once

#include <cstdint>
#include <string>

#include "storage/io/file_descriptor.h"

namespace skarvel::storage {

// A regular file open for reading, and its length when it was opened.
struct RegularFile {
  FileDescriptor fd;
  uint64_t size = 0;
};

// Opens path for reading as a regular file. A FIFO never blocks the open, and
// nothing but a regular file or a directory is ever opened. Throws IOException: the
// open's error ("can't open file (errno N)"), "can't read from file (errno 21)" for a
// directory (as a read of one fails), "not a regular file" for anything else (a
// FIFO, a device, a socket).
RegularFile OpenRegularFile(const std::string& path);

}  // namespace skarvel::storage
