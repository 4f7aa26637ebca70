#include "eval/float_buffer.h"

#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "eval/fault_injection.h"

namespace skarvel::eval {

namespace {

constexpr std::size_t kLinkBytes = 8;

constinit thread_local FloatBufferPool* thread_pool = nullptr;
constinit thread_local FloatBufferPool* active_pool = nullptr;

constinit std::mutex pool_list_mutex;
// Every pool that exists, whichever thread owns it; guarded by pool_list_mutex.
// Never destroyed, so that threads still running at process exit keep valid pools.
std::vector<FloatBufferPool*>& PoolList() {
  static auto* pools = new std::vector<FloatBufferPool*>();
  return *pools;
}

void FreeBlocks(FloatBufferPool& pool);

// Frees the thread's pool with its blocks when the thread ends: the OpenMP runtime
// ends threads when a parallel region starts fewer threads than the one before, and
// starts new ones (with new pools) for a larger region.
struct ThreadPoolOwner {
  bool armed = false;
  ~ThreadPoolOwner() {
    FloatBufferPool* pool = thread_pool;
    if (!armed || pool == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(pool_list_mutex);
      std::vector<FloatBufferPool*>& pools = PoolList();
      pools.erase(std::remove(pools.begin(), pools.end(), pool), pools.end());
      FreeBlocks(*pool);
    }
    if (active_pool == pool) active_pool = nullptr;
    thread_pool = nullptr;
    delete pool;
  }
};
thread_local ThreadPoolOwner pool_owner;

// May run on a worker thread while others still run: the streams are flushed and
// the process ends without exit handlers or static destructors.
[[noreturn]] void FailImpossibleState() {
  std::fputs("fail\n", stdout);
  std::fflush(nullptr);
  std::_Exit(1);
}

float* AllocateFloats(std::int32_t n, bool zero) {
  const std::size_t bytes = sizeof(float) * std::size_t(n > 0 ? n : 1);
  void* data = LargeAllocationFails() ? nullptr : scalable_aligned_malloc(bytes, 16);
  if (data == nullptr) FailOutOfMemory();
  if (zero) std::memset(data, 0, bytes);
  return static_cast<float*>(data);
}

void FreeBlocks(FloatBufferPool& pool) {
  void* block = pool.free_list;
  while (block != nullptr) {
    void* next;
    std::memcpy(&next, block, kLinkBytes);
    scalable_aligned_free(block);
    block = next;
  }
  pool.free_list = nullptr;
}

float* TakePoolBlock(FloatBufferPool& pool) {
  char* block = static_cast<char*>(pool.free_list);
  if (block != nullptr) {
    std::memcpy(&pool.free_list, block, kLinkBytes);
  } else {
    block = LargeAllocationFails() ? nullptr
                                   : static_cast<char*>(scalable_aligned_malloc(pool.block_bytes + kLinkBytes, 8));
    if (block == nullptr) FailOutOfMemory();
  }
  // While in use the word before the data holds the block size, so that the block
  // only ever goes back to a pool of its own size.
  std::memcpy(block, &pool.block_bytes, kLinkBytes);
  return reinterpret_cast<float*>(block + kLinkBytes);
}

void ReturnPoolBlock(float* data) {
  char* block = reinterpret_cast<char*>(data) - kLinkBytes;
  std::uint64_t block_bytes;
  std::memcpy(&block_bytes, block, kLinkBytes);
  FloatBufferPool* pool = active_pool;
  if (pool != nullptr && pool->block_bytes != 0 && pool->block_bytes == block_bytes) {
    std::memcpy(block, &pool->free_list, kLinkBytes);
    pool->free_list = block;
  } else {
    scalable_aligned_free(block);  // no pool of its size is active: back to the allocator
  }
}

}  // namespace

void FailOutOfMemory() { throw std::bad_alloc(); }

FloatBuffer::FloatBuffer(FloatBuffer&& other) noexcept : data(other.data), count(other.count), pooled(other.pooled) {
  other.data = nullptr;
  other.count = 0;
  other.pooled = 0;
}

FloatBuffer& FloatBuffer::operator=(FloatBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data = other.data;
    count = other.count;
    pooled = other.pooled;
    other.data = nullptr;
    other.count = 0;
    other.pooled = 0;
  }
  return *this;
}

void FloatBuffer::Resize(std::int32_t n, bool use_pool) {
  if (n < 0) n = 0;
  if (n == count && data != nullptr) return;
  Release();
  count = n;
  FloatBufferPool* pool = active_pool;
  if (use_pool && pool != nullptr && pool->block_bytes != 0 && pool->block_bytes >= sizeof(float) * std::uint64_t(n)) {
    data = TakePoolBlock(*pool);
    pooled = 1;
  } else {
    data = AllocateFloats(n, false);
    pooled = 0;
  }
}

void FloatBuffer::Release() {
  if (data != nullptr) {
    if (pooled)
      ReturnPoolBlock(data);
    else
      scalable_aligned_free(data);
  }
  data = nullptr;
  pooled = 0;
}

void FloatBuffer::EnsureAllocated(bool zero) {
  if (data != nullptr) return;
  if (count < 0) count = 0;
  pooled = 0;
  data = AllocateFloats(count, zero && count > 0);
}

void FloatBuffer::CopyFrom(const FloatBuffer& source) {
  if (this == &source) return;
  if (source.data != nullptr) {
    Resize(source.count, false);
    std::memcpy(data, source.data, sizeof(float) * std::size_t(count));
    return;
  }
  if (data != nullptr) FailImpossibleState();  // callers release before copying an empty buffer
  count = source.count;
}

void FloatBuffer::SetProduct(const FloatBuffer& a, const FloatBuffer& b) {
  if (a.data == nullptr || b.data == nullptr) {
    const std::int32_t n = a.count;
    Release();
    count = n;
    return;
  }
  const std::int32_t n = a.count;
  if (this == &b && b.count != n) {  // resizing would free the factor being read
    FloatBuffer product;
    product.SetProduct(a, b);
    *this = std::move(product);
    return;
  }
  const std::int32_t both = std::max(0, std::min(n, b.count));
  Resize(n, true);  // keeps the data when this is a (or b of a's count)
  for (std::int32_t i = 0; i < both; ++i) data[i] = b.data[i] * a.data[i];
  for (std::int32_t i = both; i < n; ++i) data[i] = 0.0f;
}

void FloatBuffer::Gather(const FloatBuffer& source, const std::int16_t* map) {
  if (source.data == nullptr) {
    Release();
    return;
  }
  EnsureAllocated(false);
  for (std::int32_t i = 0; i < count; ++i) {
    const int j = map[i];
    data[i] = j >= 0 && j < source.count ? source.data[j] : 0.0f;
  }
}

void FloatBuffer::Add(const FloatBuffer& source) {
  if (source.data == nullptr) return;
  const std::int32_t both = std::max(0, std::min(count, source.count));
  if (data != nullptr) {
    for (std::int32_t i = 0; i < both; ++i) data[i] += source.data[i];
    return;
  }
  EnsureAllocated(both < count);
  std::memcpy(data, source.data, sizeof(float) * std::size_t(both));
}

void FloatBuffer::Subtract(const FloatBuffer& v) {
  if (v.data == nullptr) return;
  EnsureAllocated(true);
  for (std::int32_t i = 0; i < count; ++i) data[i] -= v.data[i];
}

float FloatBuffer::ClampMin(float x) {
  EnsureAllocated(true);
  for (std::int32_t i = 0; i < count; ++i) data[i] = std::max(data[i], x);
  return x;
}

void ReplaceWhereZero(FloatBuffer& target, const FloatBuffer& fallback, const FloatBuffer& sums) {
  const std::int32_t n = target.count;
  if (target.data && fallback.data && sums.data && fallback.count >= n && sums.count >= n) {
    // The usual case, as one select per hand that the compiler vectorizes.
    float* out = target.data;
    const float* f = fallback.data;
    const float* s = sums.data;
    for (std::int32_t i = 0; i < n; ++i) out[i] = s[i] == 0.0f ? f[i] : out[i];
    return;
  }
  auto fallback_at = [&](std::int32_t i) { return fallback.data && i < fallback.count ? fallback.data[i] : 0.0f; };
  auto zero_sum_at = [&](std::int32_t i) { return !sums.data || i >= sums.count || sums.data[i] == 0.0f; };
  if (target.data == nullptr) {
    bool needs_data = false;
    for (std::int32_t i = 0; i < n && !needs_data; ++i) needs_data = zero_sum_at(i) && fallback_at(i) != 0.0f;
    if (!needs_data) return;  // zeros replaced by zeros
    target.EnsureAllocated(true);
  }
  for (std::int32_t i = 0; i < n; ++i)
    if (zero_sum_at(i)) target.data[i] = fallback_at(i);
}

ActionBuffers::ActionBuffers(int count) : buffers_(inline_), count_(count < 0 ? 0 : count) {
  if (count_ > kInline) buffers_ = new FloatBuffer[count_];
}

ActionBuffers::~ActionBuffers() {
  for (int a = 0; a < count_; ++a) buffers_[a].Release();
  if (buffers_ != inline_) delete[] buffers_;
}

void EnsureThreadPool(std::int32_t root_hand_count) {
  const std::uint64_t block_bytes = sizeof(float) * std::uint64_t(root_hand_count > 0 ? root_hand_count : 0);
  FloatBufferPool* old = thread_pool;
  if (old != nullptr && old->block_bytes == block_bytes) return;
  // A new pool counts as a large allocation: every pooled buffer of the thread
  // comes from it. Nothing changes until it is listed.
  if (LargeAllocationFails()) FailOutOfMemory();
  auto made = std::make_unique<FloatBufferPool>(FloatBufferPool{block_bytes, nullptr});
  FloatBufferPool* pool = made.get();
  {
    std::lock_guard<std::mutex> lock(pool_list_mutex);
    std::vector<FloatBufferPool*>& pools = PoolList();
    pools.push_back(pool);
    made.release();
    if (old != nullptr) {
      pools.erase(std::remove(pools.begin(), pools.end(), old), pools.end());
      FreeBlocks(*old);
    }
  }
  if (active_pool == old && old != nullptr) active_pool = pool;
  delete old;
  thread_pool = pool;
  pool_owner.armed = true;
}

FloatBufferPool* ThreadPool() { return thread_pool; }
FloatBufferPool* ActivePool() { return active_pool; }
void SetActivePool(FloatBufferPool* pool) { active_pool = pool; }

std::size_t RegisteredThreadPools() {
  std::lock_guard<std::mutex> lock(pool_list_mutex);
  return PoolList().size();
}

void ReleaseThreadPools() {
  std::lock_guard<std::mutex> lock(pool_list_mutex);
  for (FloatBufferPool* pool : PoolList()) {
    FreeBlocks(*pool);
    pool->block_bytes = 0;
  }
}

}  // namespace skarvel::eval
