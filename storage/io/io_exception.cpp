/*
 * Builds the exceptions of failed calls and bad data, setting the fault kind that lets a catcher
 * tell the two apart.
 */
#include "storage/io/io_exception.h"

namespace skarvel::storage {

IOException FileError(const char* beginning, int error_number) {
  return IOException{std::string(beginning) + std::to_string(error_number) + ")"};
}

IOException ShortReadError(std::FILE* file, int error_number) {
  // A stream error wins over the end mark, so a failing device isn't reported as a short file.
  if (std::feof(file) && !std::ferror(file)) return IOException{kFileTruncated, DataFault::kEndsEarly};
  return FileError(kReadFailed, error_number);
}

void ThrowCorruptData(const std::string& what) {
  throw IOException{"corrupt data (" + what + ")", DataFault::kMalformed};
}

void ThrowDataEndsEarly(const std::string& what) {
  throw IOException{"corrupt data (" + what + ")", DataFault::kEndsEarly};
}

}  // namespace skarvel::storage
