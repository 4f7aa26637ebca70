// The two figures of /proc/meminfo that the memory report and the automatic
// compression choice use.
#pragma once

#include <cstdint>
#include <string_view>

namespace skarvel::frontend {

// In kilobytes, as last read ("Buffers" and "Cached").
extern std::uint64_t meminfo_buffers_kb;
extern std::uint64_t meminfo_cached_kb;

// Refreshes the figures from /proc/meminfo (kept open after the first call). Ends
// the process with status 102 when the file cannot be opened, 103 when it cannot be read.
void ReadMeminfo();

// Takes "Buffers" and "Cached" from meminfo text; a missing key leaves its figure unchanged.
void ParseMeminfo(std::string_view text, std::uint64_t& buffers_kb, std::uint64_t& cached_kb);

}  // namespace skarvel::frontend
