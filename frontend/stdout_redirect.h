// Redirection of standard output to a file and back. The original standard output
// descriptor is duplicated at the first redirection and kept, so the way back works
// whatever standard output was (terminal, pipe, file).
#pragma once

#include <memory>
#include <string>

#include "storage/io/file_descriptor.h"

namespace skarvel::frontend {

// Sends standard output to the file (emptied, or appended to with `append`). The
// file is opened before anything changes: on failure false, and output goes on to
// the old destination.
bool RedirectStdout(const std::string& path, bool append);

// Sends standard output back to where it went before the first redirection; true
// when it does (also when it was never redirected).
bool RestoreStdout();

// Where standard output goes, to be put back later: the program's own standard
// output (no file), or the file of a redirection, held open.
struct StdoutTarget {
  std::shared_ptr<const storage::FileDescriptor> file;
};
// The target now. Throws std::system_error when no descriptor is left to hold it.
StdoutTarget CurrentStdoutTarget();
// Sends standard output to the target; false when it could not.
bool ApplyStdoutTarget(const StdoutTarget& target);

}  // namespace skarvel::frontend
