// FloatBuffer: the per-hand float vector that the kernels, the storages and the
// solver pass around (a reach, a value vector, an action's strategy), sized to one
// board's hand list. A buffer whose data is null and whose count is n stands for n
// zeros; every operation accepts that form, and most produce it for such inputs
// instead of computing.
//
// Buffers of the tree's largest size are recycled through a per-thread free list
// (FloatBufferPool) while a pool is active on the thread; all other data comes from
// the scalable allocator with 16-byte alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skarvel::eval {

struct FloatBufferPool;

struct FloatBuffer {
  float* data = nullptr;
  std::int32_t count = 0;
  std::uint8_t pooled = 0;  // data is a block of a FloatBufferPool

  FloatBuffer() = default;
  // An empty buffer of count n (n zeros, no data).
  explicit FloatBuffer(std::int32_t n) : count(n) {}
  FloatBuffer(FloatBuffer&& other) noexcept;
  FloatBuffer& operator=(FloatBuffer&& other) noexcept;  // releases this buffer's data first
  FloatBuffer(const FloatBuffer&) = delete;  // copy explicitly with CopyFrom
  FloatBuffer& operator=(const FloatBuffer&) = delete;
  ~FloatBuffer() { Release(); }

  bool HasData() const { return data != nullptr; }

  // Storage for n floats, contents undefined. Nothing when the count is already n and
  // data exists (whatever use_pool says). Otherwise the old data is returned and a
  // block is taken from the active pool when use_pool is set and the pool's blocks
  // hold n floats, else allocated. An allocation failure prints "out of memory" and
  // aborts the process.
  void Resize(std::int32_t n, bool use_pool);
  // Returns the data (to the active pool when it came from one of that block size,
  // else to the allocator); the count stays, so the buffer reads as zeros.
  void Release();
  // Gives a buffer without data storage for its count, zero-filled when zero is set.
  void EnsureAllocated(bool zero);
  // A copy of source (unpooled). A source without data may only be copied onto a
  // buffer without data (then only the count is taken); onto a buffer holding data it
  // is an impossible state that ends the process with "fail".
  void CopyFrom(const FloatBuffer& source);
  // this[i] = b[i] x a[i] for i < a.count (pooled storage); an empty buffer of a's
  // count when either factor has no data. Entries past b's count multiply as zeros.
  void SetProduct(const FloatBuffer& a, const FloatBuffer& b);
  // this[i] = source[map[i]] for i < count, or no data when source has none. A map
  // entry outside the source reads as zero.
  void Gather(const FloatBuffer& source, const std::int16_t* map);
  // this += source over the entries both hold (a buffer without data takes a copy);
  // nothing when the source has no data.
  void Add(const FloatBuffer& source);
  // this[i] -= v[i] for i below this buffer's count (v must hold that many); nothing
  // when v has no data. A buffer without data is first given zeroed storage.
  void Subtract(const FloatBuffer& v);
  // this[i] = max(this[i], x) for every i, after the same allocation rule; returns x.
  float ClampMin(float x);
};

// For every i < target.count where sums[i] is zero (either sign): target[i] :=
// fallback[i]. Buffers without data read as zeros; the target gets storage when it
// needs to take a non-zero value.
void ReplaceWhereZero(FloatBuffer& target, const FloatBuffer& fallback, const FloatBuffer& sums);

// One FloatBuffer per action of a node: inline room for six, a heap array beyond.
// Destruction releases every buffer.
class ActionBuffers {
 public:
  explicit ActionBuffers(int count);
  ~ActionBuffers();
  ActionBuffers(const ActionBuffers&) = delete;
  ActionBuffers& operator=(const ActionBuffers&) = delete;

  int size() const { return count_; }
  FloatBuffer* data() { return buffers_; }
  const FloatBuffer* data() const { return buffers_; }
  FloatBuffer& operator[](int a) { return buffers_[a]; }
  const FloatBuffer& operator[](int a) const { return buffers_[a]; }

 private:
  static constexpr int kInline = 6;
  FloatBuffer* buffers_;
  int count_;
  FloatBuffer inline_[kInline];
};

// A thread's free list of blocks of one size. Every block is block_bytes of data
// after an 8-byte word: the free-list link while the block is free, the block size
// while a buffer holds it.
struct FloatBufferPool {
  std::uint64_t block_bytes = 0;
  void* free_list = nullptr;
};

// Makes sure the calling thread has a pool whose blocks hold root_hand_count floats
// (the tree's longest hand list), replacing a pool of another size. The pool and its
// blocks are freed when the thread ends. A pool that cannot be made throws
// std::bad_alloc and leaves the thread's pool as it was.
void EnsureThreadPool(std::int32_t root_hand_count);
// The calling thread's pool (null before EnsureThreadPool).
FloatBufferPool* ThreadPool();
// The pool pooled buffers are taken from and returned to on this thread; null (the
// default) outside a queued subgame, so buffers made there are never pooled.
FloatBufferPool* ActivePool();
void SetActivePool(FloatBufferPool* pool);
// The number of pools that exist (one per thread that has made one and not ended).
std::size_t RegisteredThreadPools();
// Frees the free blocks of every pool of every thread and empties their block size,
// so that each thread's next EnsureThreadPool makes a fresh pool. Called when a tree
// is destroyed, with no solve running.
void ReleaseThreadPools();

// A buffer that cannot be allocated: throws std::bad_alloc, which ends the command
// (or the pass, and with it the solve) with "out of memory"; the passes' parallel
// loops carry it to their end.
[[noreturn]] void FailOutOfMemory();

}  // namespace skarvel::eval
