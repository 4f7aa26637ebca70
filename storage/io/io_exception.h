// The exception of file and data errors of the binary readers and writers.
#pragma once

#include <cstdio>
#include <string>

namespace skarvel::storage {

// What a failure says of the data being read.
enum class DataFault {
  kNone,       // nothing: a failed call, or memory
  kMalformed,  // the data is not what its reader takes
  kEndsEarly,  // the data ends before what it announces (a file cut short, a damaged length)
};

struct IOException {
  std::string message;
  DataFault fault = DataFault::kNone;
};

// Message beginnings; the message is the beginning, errno as "%d", then ")".
inline constexpr const char* kOpenFailed = "can't open file (errno ";
inline constexpr const char* kCreateFailed = "can't create file (errno ";
inline constexpr const char* kReadFailed = "can't read from file (errno ";
inline constexpr const char* kWriteFailed = "can't write to file (errno ";
inline constexpr const char* kCloseFailed = "can't close file (errno ";
inline constexpr const char* kPositionFailed = "can't read from file (";
// The whole message when a file ends before the data its reader asks for.
inline constexpr const char* kFileTruncated = "file is truncated";
// The whole message when a path to write names no regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";

// The exception of a failed file call: beginning + error number + ")".
IOException FileError(const char* beginning, int error_number);

// The exception of a read of a stdio stream that came back short: kFileTruncated
// (DataFault::kEndsEarly) when the stream reached its end, else the read message with
// error_number.
IOException ShortReadError(std::FILE* file, int error_number);

// Data that is malformed (an untrusted file or payload): "corrupt data (what)".
[[noreturn]] void ThrowCorruptData(const std::string& what);
// The same message for data that ends before what it announces, such as a stored length
// beyond the bytes that follow.
[[noreturn]] void ThrowDataEndsEarly(const std::string& what);

}  // namespace skarvel::storage
