#include <gtest/gtest.h>
#include <numa.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "storage/river16_settings.h"
#include "storage/river_layout.h"
#include "storage/subtree_buffers.h"
#include "storage_test_util.h"

namespace skarvel::storage {
namespace {

std::atomic<int> test_numa_mode{0};

class SubtreeBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override { BindRiver16Settings({nullptr, nullptr, nullptr, nullptr, &test_numa_mode}); }
  void TearDown() override { test_numa_mode = 0; }
  // Eight subtrees; subtree 2 has no river boards and subtree 6 only boards without hands.
  RiverLayout layout = BuildRiverLayout(2, {{5, 9}, {1081}, {}, {3, 3, 3}, {7}, {12, 1}, {0}, {44}});
};

TEST_F(SubtreeBuffersTest, NumaModesSelectMappings) {
  test_numa_mode = 0;
  EXPECT_FALSE(NumaSetupApplies());
  test_numa_mode = 2;  // "fake": mapped on any machine
  EXPECT_TRUE(NumaSetupApplies());
  test_numa_mode = 1;  // mapped only with two or more NUMA nodes
  EXPECT_EQ(NumaSetupApplies(), numa_available() != -1 && numa_max_node() > 0);
}

TEST_F(SubtreeBuffersTest, BuffersStartClearedAndKeepTheirValues) {
  for (bool mapped : {false, true}) {
    SubtreeBuffers buffers(&layout, mapped, nullptr);
    EXPECT_EQ(buffers.Mapped(), mapped);
    EXPECT_EQ(buffers.Prepare(0), nullptr);  // before Allocate there is nothing to clear
    ASSERT_TRUE(buffers.Allocate(12));
    for (int32_t s = 0; s < layout.subtree_count; ++s) {
      const int32_t count = layout.subtree_values[s].value_count;
      uint16_t* buffer = buffers.Prepare(s);
      if (count == 0) {
        EXPECT_EQ(buffer, nullptr) << s;  // no values, no buffer
        continue;
      }
      ASSERT_NE(buffer, nullptr) << s;
      for (int32_t v = 0; v < count; ++v) ASSERT_EQ(buffer[v], 0) << s;
      for (int32_t v = 0; v < count; ++v) buffer[v] = static_cast<uint16_t>(v + s);
    }
    // Later first-use steps never clear again.
    for (int32_t s = 0; s < layout.subtree_count; ++s) {
      uint16_t* buffer = buffers.Prepare(s);
      for (int32_t v = 0; v < layout.subtree_values[s].value_count; ++v)
        ASSERT_EQ(buffer[v], static_cast<uint16_t>(v + s));
    }
    // A second Allocate keeps the buffers and their values.
    uint16_t* first = buffers.Buffer(1);
    ASSERT_TRUE(buffers.Allocate(12));
    EXPECT_EQ(buffers.Buffer(1), first);
    EXPECT_EQ(first[3], 4);
  }
}

TEST_F(SubtreeBuffersTest, OnlyLocalSubgamesGetBuffersAndTheDealIsChecked) {
  // A master with workers solves no subgame itself; a worker only its own turn cards.
  for (bool mapped : {false, true}) {
    const testing::TestOwnership master([](int32_t, int32_t) { return false; });
    SubtreeBuffers none(&layout, mapped, &master);
    EXPECT_TRUE(none.Allocate(3));
    for (int32_t s = 0; s < layout.subtree_count; ++s) EXPECT_EQ(none.Prepare(s), nullptr);

    const testing::TestOwnership worker([](int32_t node, int32_t turn) { return node == 3 && turn % 2 == 1; });
    SubtreeBuffers odd(&layout, mapped, &worker);
    EXPECT_TRUE(odd.Allocate(3));
    for (int32_t s : {1, 3, 5, 7}) EXPECT_NE(odd.Prepare(s), nullptr) << s;
    for (int32_t s : {0, 2, 4, 6}) EXPECT_EQ(odd.Prepare(s), nullptr) << s;

    // What the buffers hold, against a deal: exactly its subtrees that have values.
    SubtreeBuffers all(&layout, mapped, nullptr);
    EXPECT_TRUE(all.Allocate(3));
    EXPECT_TRUE(all.HoldExactly(nullptr, 3));  // no buffer for subtrees 2 and 6, which hold no values
    EXPECT_FALSE(all.HoldExactly(&worker, 3));
    EXPECT_TRUE(odd.HoldExactly(&worker, 3));
    EXPECT_FALSE(odd.HoldExactly(&master, 3));
    EXPECT_FALSE(odd.HoldExactly(nullptr, 3));
    EXPECT_TRUE(none.HoldExactly(&master, 3));
    EXPECT_FALSE(none.HoldExactly(&worker, 3));
  }
}

TEST_F(SubtreeBuffersTest, ConcurrentFirstUseLosesNoValues) {
  // Every thread reaches the same subtree at once, then writes its own values into it; a clear
  // that came after another thread's writes would lose them. Meanwhile other subtrees are
  // prepared by other threads.
  constexpr int kThreads = 8;
  for (bool mapped : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      SubtreeBuffers buffers(&layout, mapped, nullptr);
      ASSERT_TRUE(buffers.Allocate(0));
      std::barrier start(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          uint16_t* shared = buffers.Prepare(1);
          shared[t] = static_cast<uint16_t>(100 + t);
          const int32_t own = (t % 2) ? 3 : 5;
          uint16_t* other = buffers.Prepare(own);
          other[t] = static_cast<uint16_t>(200 + t);
        });
      }
      for (auto& thread : threads) thread.join();
      for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(buffers.Prepare(1)[t], 100 + t);
        EXPECT_EQ(buffers.Prepare((t % 2) ? 3 : 5)[t], 200 + t);
      }
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Whether Allocate reports failure when the address space cannot hold a subtree's buffer.
bool AllocateFailsUnderAddressLimit(const RiverLayout& huge, bool mapped) {
  const pid_t child = fork();
  if (child == 0) {
    rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
    SubtreeBuffers buffers(&huge, mapped, nullptr);
    _exit(buffers.Allocate(0) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SubtreeBuffersTest, FailedMappingOrAllocationIsReported) {
  // One subtree of 2^30 values: 2 GiB, beyond a 512 MiB address space.
  RiverLayout huge;
  huge.action_count = 1;
  huge.subtrees = {{0, 1}};
  huge.nodes = {{0, 1 << 30}};
  huge.subtree_values = {{0, 1 << 30}};
  huge.subtree_count = huge.node_count = 1;
  huge.padded_value_count = huge.entry_count = 1 << 30;
  EXPECT_TRUE(AllocateFailsUnderAddressLimit(huge, false));
  EXPECT_TRUE(AllocateFailsUnderAddressLimit(huge, true));
}
#endif

}  // namespace
}  // namespace skarvel::storage
