// A directory of a test's own under the system's temporary directory ($TMPDIR, else
// /tmp), made with a name nobody can guess and removed with all it holds when the
// test is done: tests that run at once, in one build or in several, never share a
// file.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace skarvel::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "skarvel_test_XXXXXX").string();
    // Without a directory every path below would lie in the file system's root.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("can't make a directory at " + pattern);
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace skarvel::testing
