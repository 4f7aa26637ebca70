/*
 * Reads two figures from /proc/meminfo into process-wide variables, which stay 0 until the first
 * successful read. ReadMeminfo fetches the start of the file and hands the text to ParseMeminfo,
 * which goes through it line by line and converts the matching values with ReadKilobytes.
 */
#include "frontend/meminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace skarvel::frontend {

constinit std::uint64_t meminfo_buffers_kb = 0;
constinit std::uint64_t meminfo_cached_kb = 0;

namespace {

constinit int meminfo_fd = -1;

// Leading blanks skipped, digits up to the first other character; saturates
// instead of wrapping.
std::uint64_t ReadKilobytes(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // This is value * 10 + digit > kMax, rearranged so that the test itself cannot overflow; once
    // at kMax, further digits keep it there.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

}  // namespace

void ParseMeminfo(std::string_view text, std::uint64_t& buffers_kb, std::uint64_t& cached_kb) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon >= 16) continue;
    std::string_view key = line.substr(0, colon);
    // The whole key has to match, so a SwapCached line is not taken for Cached.
    if (key == "Buffers") {
      buffers_kb = ReadKilobytes(line.substr(colon + 1));
    } else if (key == "Cached") {
      cached_kb = ReadKilobytes(line.substr(colon + 1));
    }
  }
}

void ReadMeminfo() {
  if (meminfo_fd < 0) {
    meminfo_fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (meminfo_fd < 0) {
      std::fflush(nullptr);
      std::_Exit(102);
    }
  }
  char buffer[2048];
  // Reading at offset 0 gets current figures from the same descriptor without a seek; text beyond
  // 2047 bytes is not seen.
  ssize_t length = pread(meminfo_fd, buffer, sizeof buffer - 1, 0);
  if (length < 0) {
    std::perror("/proc/meminfo");
    std::fflush(nullptr);
    std::_Exit(103);
  }
  ParseMeminfo(std::string_view(buffer, static_cast<size_t>(length)), meminfo_buffers_kb, meminfo_cached_kb);
}

}  // namespace skarvel::frontend
