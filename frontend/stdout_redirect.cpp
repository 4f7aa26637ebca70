#include "frontend/stdout_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "frontend/output.h"

namespace skarvel::frontend {

namespace {

constinit int saved_stdout_fd = -1;
constinit bool redirected = false;  // descriptor 1 is a redirection's file now

// Points descriptor 1 at `fd` once everything written so far has left the stream,
// under the output mutex so that no direct message of another thread is split.
bool SwitchStdoutTo(int fd) {
  std::lock_guard lock(output_mutex);
  std::fflush(stdout);
  return dup2(fd, STDOUT_FILENO) >= 0;
}

}  // namespace

bool RedirectStdout(const std::string& path, bool append) {
  if (saved_stdout_fd < 0) {
    saved_stdout_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stdout_fd < 0) return false;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  const bool switched = SwitchStdoutTo(fd);
  close(fd);
  redirected = redirected || switched;
  return switched;
}

bool RestoreStdout() {
  // Without a redirection in force there is nothing to go back to.
  if (!redirected) {
    std::fflush(stdout);
    return true;
  }
  redirected = !SwitchStdoutTo(saved_stdout_fd);
  return !redirected;
}

StdoutTarget CurrentStdoutTarget() {
  if (!redirected) return {};
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "can't keep the output file");
  storage::FileDescriptor kept(fd);  // closed should what follows fail
  return {std::make_shared<const storage::FileDescriptor>(std::move(kept))};
}

bool ApplyStdoutTarget(const StdoutTarget& target) {
  if (!target.file) return RestoreStdout();
  const bool switched = SwitchStdoutTo(target.file->get());
  redirected = redirected || switched;
  return switched;
}

}  // namespace skarvel::frontend
