// Allocate reports a failed allocation as false (so that `go` can answer "out of
// memory") instead of aborting. Run in a child process whose address space is
// capped just above what it already uses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <cstdlib>
#include <vector>

#include "storage/compressed_river_storage.h"
#include "storage/compressed_storage_stream.h"
#include "storage/river_layout.h"
#include "storage/river_storage.h"
#include "storage/turn_storage.h"

namespace skarvel::storage {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers need the address space they reserve
#else
constexpr bool kSanitized = false;
#endif

void CapAddressSpace(long spare_bytes) {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + spare_bytes;
  const rlimit limit{cap, cap};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
}

TEST(AllocationFailure, TurnStorageAndUnitsReportFalse) {
  if (kSanitized) GTEST_SKIP() << "address space cap conflicts with the sanitizer";
  EXPECT_EXIT(
      {
        // 20000 turn units of 3 x 1326 floats: about 320 MB.
        TurnStorage turn(3, std::vector<int32_t>(20000, kMaxBoardHands));
        CapAddressSpace(64L << 20);
        std::exit(turn.Allocate(0) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AllocationFailure, RiverStorageReportsFalse) {
  if (kSanitized) GTEST_SKIP() << "address space cap conflicts with the sanitizer";
  EXPECT_EXIT(
      {
        const RiverLayout layout = BuildRiverLayout(2, {std::vector<int32_t>(100000, 1000)});  // 800 MB
        RiverStorage river(&layout);
        CapAddressSpace(64L << 20);
        std::exit(river.Allocate(0) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A working buffer that cannot be allocated fails the open with an error (the solve ends with an
// error line); the subtree stays closed.
TEST(AllocationFailure, CompressedRiverStorageOpenThrows) {
  if (kSanitized) GTEST_SKIP() << "address space cap conflicts with the sanitizer";
  EXPECT_EXIT(
      {
        const RiverLayout layout = BuildRiverLayout(2, {std::vector<int32_t>(100000, 1000)});  // 400 MB of rows
        CompressedRiverStorage regrets(&layout, true, false, 1);
        CapAddressSpace(64L << 20);
        try {
          regrets.OpenSubtree(nullptr, 0, 1000);
        } catch (const std::runtime_error&) {
          std::exit(regrets.IsOpen(0) ? 1 : 0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Channel buffers of the coder workspace that cannot grow fail the write pass; nothing ends the
// process and the stream reports the failure.
TEST(AllocationFailure, CompressedStreamWritePassFails) {
  if (kSanitized) GTEST_SKIP() << "address space cap conflicts with the sanitizer";
  EXPECT_EXIT(
      {
        std::vector<uint16_t> row(1326);
        std::mt19937 rng(2);
        for (auto& v : row) v = static_cast<uint16_t>(rng());
        CompressedStorageStream stream(kStreamByteLimit);
        CapAddressSpace(32L << 20);
        stream.BeginWrite();
        for (int block = 0; block < 40000; ++block) stream.WriteBlock16(row.data(), nullptr, 1326);
        std::exit(stream.EndWrite() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace skarvel::storage
