// Start-up steps the command-level fuzz targets share.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace skarvel::fuzz {

// Runs the target in a fresh directory of its own under the temporary directory
// ($TMPDIR, else /tmp), so that the files an input writes stay there; the directory
// is removed when the target exits. Ends the process when there is none.
inline void EnterPrivateDirectory(const std::string& prefix) {
  static std::string directory;
  directory = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (mkdtemp(directory.data()) == nullptr || chdir(directory.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
}

// The program's replies go to /dev/null unless SKARVEL_FUZZ_STDOUT is set: printing them
// would only slow the fuzzing down.
inline void SilenceStandardOutput() {
  if (std::getenv("SKARVEL_FUZZ_STDOUT") != nullptr) return;
  std::fflush(stdout);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  close(null_fd);
}

}  // namespace skarvel::fuzz
