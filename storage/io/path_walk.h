// Finds where a path leads one part at a time, through descriptors, so that what
// is checked is what is then opened. A symbolic link is followed only where the
// kernel follows one with fs.protected_symlinks on, whatever this machine's own
// setting: in a sticky world-writable directory (such as /tmp) only a link of the
// program's user or of the directory's owner; another user's link there is refused
// with EACCES, as the kernel refuses it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "storage/io/file_descriptor.h"

namespace skarvel::storage {

struct PathEnd {
  FileDescriptor directory;  // the directory that holds `name` (an O_PATH descriptor)
  std::string name;          // the last part: never "", "." when the path ends in '/'
  FileDescriptor entry;      // what `name` holds (O_PATH, links not followed); invalid when nothing
  struct stat info {};       // of `entry`
};

// Walks path. The links of its last part are followed only with follow_last_link;
// without, a link there is the end. Returns 0, or the errno of the part that failed
// (ENOENT for a missing directory, ENOTDIR, ELOOP past 40 links, EACCES for a
// link that may not be followed...).
int WalkPath(const std::string& path, bool follow_last_link, PathEnd& end);

// Whether an entry that `owner` owns in directory is one that the kernel's fs.protected_*
// settings guard: in a sticky directory every user may write, one that neither the
// program's user nor the directory's owner owns. True when directory cannot be looked at.
bool OthersEntryInStickyDirectory(int directory, uid_t owner);

}  // namespace skarvel::storage
