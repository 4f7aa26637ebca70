#include "storage/io/path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace skarvel::storage {

namespace {

constexpr int kMaxLinksFollowed = 40;  // the kernel's own limit

// Pushes the parts of text onto `parts` (a stack: the next part last), leaving out
// empty and "." parts; a text that ends in '/' names a directory, marked by a last
// "." part.
void PushParts(const std::string& text, std::vector<std::string>& parts) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    const std::string part = text.substr(start, slash - start);
    if (!part.empty() && part != ".") found.push_back(part);
    start = slash + 1;
  }
  if (!text.empty() && text.back() == '/') found.push_back(".");
  parts.insert(parts.end(), found.rbegin(), found.rend());
}

// The text of the link that `link` (an O_PATH descriptor) is; 0 or an errno.
int ReadLink(int link, std::string& text) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t size = readlinkat(link, "", buffer.data(), buffer.size());
  if (size < 0) return errno;
  if (static_cast<size_t>(size) == buffer.size()) return ENAMETOOLONG;
  if (size == 0) return ENOENT;
  text.assign(buffer.data(), static_cast<size_t>(size));
  return 0;
}

FileDescriptor OpenDirectory(const char* path) {
  return FileDescriptor(open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

bool OthersEntryInStickyDirectory(int directory, uid_t owner) {
  if (owner == geteuid()) return false;
  struct stat holder {};
  if (fstat(directory, &holder) != 0) return true;
  if ((holder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
  return holder.st_uid != owner;
}

int WalkPath(const std::string& path, bool follow_last_link, PathEnd& end) {
  if (path.empty()) return ENOENT;
  std::vector<std::string> parts;
  PushParts(path, parts);
  FileDescriptor directory = OpenDirectory(path[0] == '/' ? "/" : ".");
  if (!directory.valid()) return errno;
  if (parts.empty()) parts.push_back(".");  // "/" alone
  int links_followed = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    const bool last = parts.empty();
    FileDescriptor entry(openat(directory.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!entry.valid()) {
      if (!last || errno != ENOENT) return errno;
    } else if (fstat(entry.get(), &info) != 0) {
      return errno;
    }
    if (entry.valid() && S_ISLNK(info.st_mode) && (!last || follow_last_link)) {
      if (++links_followed > kMaxLinksFollowed) return ELOOP;
      // The rule of fs.protected_symlinks.
      if (OthersEntryInStickyDirectory(directory.get(), info.st_uid)) return EACCES;
      std::string text;
      if (const int error_number = ReadLink(entry.get(), text)) return error_number;
      if (text[0] == '/') {
        directory = OpenDirectory("/");
        if (!directory.valid()) return errno;
      }
      PushParts(text, parts);
      if (parts.empty()) parts.push_back(".");
      continue;
    }
    if (last) {
      end.directory = std::move(directory);
      end.name = part;
      end.entry = std::move(entry);
      end.info = info;
      return 0;
    }
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    directory = std::move(entry);
  }
  return ENOENT;  // not reached: the last part returns
}

}  // namespace skarvel::storage
