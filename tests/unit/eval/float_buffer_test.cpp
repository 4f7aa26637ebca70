#include "eval/float_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace skarvel::eval {
namespace {

FloatBuffer Filled(std::vector<float> values) {
  FloatBuffer buffer;
  buffer.Resize(std::int32_t(values.size()), false);
  for (std::size_t i = 0; i < values.size(); ++i) buffer.data[i] = values[i];
  return buffer;
}

std::vector<float> Values(const FloatBuffer& buffer) {
  if (!buffer.data) return std::vector<float>(buffer.count, 0.0f);
  return std::vector<float>(buffer.data, buffer.data + buffer.count);
}

// Runs body with a fresh pool of block size `hands` active on this thread.
template <class F>
void WithActivePool(int hands, F body) {
  EnsureThreadPool(hands);
  SetActivePool(ThreadPool());
  body();
  SetActivePool(nullptr);
}

TEST(FloatBuffer, ResizeKeepsDataOfTheSameCountAndAllocatesOtherwise) {
  FloatBuffer buffer = Filled({1, 2, 3});
  float* const data = buffer.data;
  buffer.Resize(3, true);  // the pool argument does not matter when the count matches
  EXPECT_EQ(buffer.data, data);
  EXPECT_EQ(Values(buffer), (std::vector<float>{1, 2, 3}));

  FloatBuffer empty(5);  // five zeros without data
  empty.Resize(5, false);
  ASSERT_NE(empty.data, nullptr);
  EXPECT_EQ(empty.count, 5);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(empty.data) % 16, 0u);
}

TEST(FloatBuffer, ReleaseKeepsTheCountSoTheBufferReadsAsZeros) {
  FloatBuffer buffer = Filled({4, 5});
  buffer.Release();
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.count, 2);
  EXPECT_EQ(Values(buffer), (std::vector<float>{0, 0}));
}

TEST(FloatBuffer, PooledBlocksAreRecycledOnlyWhileAPoolIsActive) {
  FloatBuffer outside;
  outside.Resize(10, true);  // no active pool: unpooled
  EXPECT_EQ(outside.pooled, 0);

  WithActivePool(100, [] {
    FloatBuffer a;
    a.Resize(100, true);
    EXPECT_EQ(a.pooled, 1);
    float* const block = a.data;
    a.Release();
    FloatBuffer b;
    b.Resize(40, true);  // the freed block is the next one taken
    EXPECT_EQ(b.data, block);
    FloatBuffer big;
    big.Resize(101, true);  // larger than the pool's blocks
    EXPECT_EQ(big.pooled, 0);
  });
}

TEST(FloatBuffer, PooledDataReleasedWithoutTheActivePoolGoesBackToTheAllocator) {
  FloatBuffer kept;
  WithActivePool(64, [&] { kept.Resize(64, true); });
  ASSERT_EQ(kept.pooled, 1);
  kept.Release();  // no active pool on this thread now: freed, never a null dereference
  WithActivePool(64, [&] { kept.Resize(64, true); });
  WithActivePool(32, [&] { kept.Release(); });  // a pool of another size does not take it
  kept.Resize(8, true);
  EXPECT_EQ(kept.pooled, 0);
}

TEST(FloatBuffer, AfterReleaseThreadPoolsTheNextEnsureMakesAFreshPool) {
  EnsureThreadPool(50);
  FloatBufferPool* const first = ThreadPool();
  EnsureThreadPool(50);
  EXPECT_EQ(ThreadPool(), first);
  ReleaseThreadPools();
  EXPECT_EQ(first->block_bytes, 0u);
  EnsureThreadPool(50);
  EXPECT_EQ(ThreadPool()->block_bytes, 200u);
}

TEST(FloatBuffer, AReplacedPoolLeavesNoDanglingRegistrationOrActivePool) {
  EnsureThreadPool(20);
  SetActivePool(ThreadPool());
  FloatBuffer a;
  a.Resize(20, true);
  a.Release();  // a free block in the old pool
  EnsureThreadPool(30);  // another tree size: the old pool is freed
  EXPECT_EQ(ActivePool(), ThreadPool());
  FloatBuffer b;
  b.Resize(30, true);
  EXPECT_EQ(b.pooled, 1);
  b.Release();
  SetActivePool(nullptr);
  ReleaseThreadPools();  // must not touch the freed pool
}

TEST(FloatBuffer, PoolsOfThreadsThatHaveExitedStayValid) {
  std::thread worker([] {
    WithActivePool(30, [] {
      FloatBuffer a, b;
      a.Resize(30, true);
      b.Resize(30, true);
    });  // both blocks wait on the worker's free list
  });
  worker.join();
  ReleaseThreadPools();  // frees the exited thread's blocks
  ReleaseThreadPools();
}

// The OpenMP runtime ends threads when a region starts fewer than the one before:
// their pools and free blocks must not outlive them.
TEST(FloatBuffer, APoolEndsWithItsThread) {
  const std::size_t before = RegisteredThreadPools();
  for (int k = 0; k < 3; ++k) {
    std::thread worker([before] {
      WithActivePool(30, [] {
        FloatBuffer a;
        a.Resize(30, true);
      });
      EXPECT_EQ(RegisteredThreadPools(), before + 1);
    });
    worker.join();
    EXPECT_EQ(RegisteredThreadPools(), before);
  }
  std::thread idle([] {});  // a thread without a pool ends without one
  idle.join();
  EXPECT_EQ(RegisteredThreadPools(), before);
}

TEST(FloatBuffer, CopyFromCopiesDataAndTakesTheCountOfAnEmptySource) {
  const FloatBuffer source = Filled({1.5f, -2});
  FloatBuffer copy;
  copy.CopyFrom(source);
  EXPECT_EQ(Values(copy), (std::vector<float>{1.5f, -2}));
  EXPECT_NE(copy.data, source.data);

  FloatBuffer empty_copy;
  empty_copy.CopyFrom(FloatBuffer(7));
  EXPECT_EQ(empty_copy.data, nullptr);
  EXPECT_EQ(empty_copy.count, 7);
}

TEST(FloatBufferDeathTest, CopyingAnEmptySourceOntoDataIsFatal) {
  EXPECT_EXIT(
      {
        FloatBuffer target = Filled({1, 2});
        target.CopyFrom(FloatBuffer(2));
      },
      ::testing::ExitedWithCode(1), "");
}

// The failure can hit a worker thread while others run: it ends the process at once,
// skipping exit handlers (one here would change the status), after flushing "fail"
// (standard output is sent to the checked error stream here).
TEST(FloatBufferDeathTest, FatalCopyOnAWorkerThreadFlushesAndSkipsExitHandlers) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::atexit([] { std::_Exit(3); });
        std::thread worker([] {
          FloatBuffer target = Filled({1, 2});
          target.CopyFrom(FloatBuffer(2));
        });
        worker.join();
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), "^fail\n$");
}

TEST(FloatBuffer, SetProductAndItsEmptyFactors) {
  const FloatBuffer a = Filled({1, 2, 3});
  const FloatBuffer b = Filled({4, 5, 6});
  FloatBuffer product;
  product.SetProduct(a, b);
  EXPECT_EQ(Values(product), (std::vector<float>{4, 10, 18}));

  FloatBuffer from_empty = Filled({9});
  from_empty.SetProduct(a, FloatBuffer(3));
  EXPECT_EQ(from_empty.data, nullptr);
  EXPECT_EQ(from_empty.count, 3);

  FloatBuffer in_place = Filled({2, 3, 4});
  in_place.SetProduct(in_place, b);
  EXPECT_EQ(Values(in_place), (std::vector<float>{8, 15, 24}));
}

TEST(FloatBuffer, GatherThroughAMap) {
  const FloatBuffer source = Filled({10, 20, 30});
  const std::int16_t map[] = {2, 0, 0, 1};
  FloatBuffer out(4);  // no storage yet: gets some
  out.Gather(source, map);
  EXPECT_EQ(Values(out), (std::vector<float>{30, 10, 10, 20}));
  out.Gather(FloatBuffer(3), map);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.count, 4);
}

TEST(FloatBuffer, AddNeverReadsPastTheSource) {
  FloatBuffer sum = Filled({1, 1, 1});
  sum.Add(Filled({1, 2, 3}));
  EXPECT_EQ(Values(sum), (std::vector<float>{2, 3, 4}));
  sum.Add(FloatBuffer(3));  // zeros
  EXPECT_EQ(Values(sum), (std::vector<float>{2, 3, 4}));

  FloatBuffer empty(4);
  empty.Add(Filled({5, 6}));  // a shorter source: the rest stays zero
  EXPECT_EQ(Values(empty), (std::vector<float>{5, 6, 0, 0}));
  FloatBuffer longer = Filled({1, 1});
  longer.Add(Filled({1, 2, 3, 4}));
  EXPECT_EQ(Values(longer), (std::vector<float>{2, 3}));
}

TEST(FloatBuffer, ReplaceWhereZeroTakesTheFallbackWhereTheSumsAreZero) {
  FloatBuffer target = Filled({0.5f, 0.25f, 0.0f});
  ReplaceWhereZero(target, Filled({9, 8, 7}), Filled({1, -0.0f, 0}));
  EXPECT_EQ(Values(target), (std::vector<float>{0.5f, 8, 7}));

  FloatBuffer empty(2);
  ReplaceWhereZero(empty, Filled({3, 4}), FloatBuffer(2));
  EXPECT_EQ(Values(empty), (std::vector<float>{3, 4}));
}

TEST(FloatBuffer, MovingTakesTheDataAndLeavesAnEmptyBuffer) {
  FloatBuffer a = Filled({1, 2});
  float* const data = a.data;
  FloatBuffer b = std::move(a);
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0);
  FloatBuffer c = Filled({3});
  c = std::move(b);
  EXPECT_EQ(c.data, data);
  EXPECT_EQ(c.count, 2);
}

TEST(ActionBuffers, HoldsAnyNumberOfBuffers) {
  for (int count : {1, 6, 9}) {
    ActionBuffers buffers(count);
    ASSERT_EQ(buffers.size(), count);
    for (int a = 0; a < count; ++a) {
      buffers[a].Resize(3, false);
      buffers[a].data[2] = float(a);
    }
    EXPECT_EQ(buffers.data()[count - 1].data[2], float(count - 1));
  }
}

}  // namespace
}  // namespace skarvel::eval
