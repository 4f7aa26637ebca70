#include "frontend/meminfo.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace skarvel::frontend {
namespace {

TEST(ParseMeminfo, TakesBuffersAndCachedOnly) {
  const char* text =
      "MemTotal:       32658464 kB\n"
      "MemFree:         1234567 kB\n"
      "Buffers:          204800 kB\n"
      "Cached:          8388608 kB\n"
      "SwapCached:           12 kB\n";
  std::uint64_t buffers = 0, cached = 0;
  ParseMeminfo(text, buffers, cached);
  EXPECT_EQ(buffers, 204800u);
  EXPECT_EQ(cached, 8388608u);
}

TEST(ParseMeminfo, MissingKeysLeaveFiguresUnchanged) {
  std::uint64_t buffers = 7, cached = 9;
  ParseMeminfo("MemTotal: 1 kB\nBuffersX: 5 kB\nCachedCachedCached: 6 kB\n", buffers, cached);
  EXPECT_EQ(buffers, 7u);
  EXPECT_EQ(cached, 9u);
}

TEST(ParseMeminfo, OddLinesAreHarmless) {
  std::uint64_t buffers = 1, cached = 1;
  // Last line without a newline, no digits, a key without a colon, a huge number.
  ParseMeminfo("no colon here\nBuffers:   kB\nCached:99999999999999999999999999", buffers, cached);
  EXPECT_EQ(buffers, 0u);
  EXPECT_EQ(cached, UINT64_MAX);  // saturates instead of wrapping
}

TEST(ReadMeminfo, ReadsThisMachine) {
  meminfo_cached_kb = 0;
  ReadMeminfo();
  ReadMeminfo();  // the kept descriptor is read again from the start
  EXPECT_GT(meminfo_cached_kb, 0u);
}

}  // namespace
}  // namespace skarvel::frontend
