/*
 * Allocates and frees float arrays through the scalable allocator; a resize discards the old
 * contents, and a non-null data pointer marks a buffer that holds memory.
 */
#include "storage/aligned_buffer.h"

#include <tbb/scalable_allocator.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/fault_injection.h"

namespace skarvel::storage {

bool TryResizeAlignedBuffer(FloatBuffer& buffer, int32_t m) {
  if (buffer.data && buffer.count == m) return true;
  FreeAlignedBuffer(buffer);
  // The count is set even when the allocation below fails; the null data then makes the next call
  // try again.
  buffer.count = m;
  // At least one float is requested, so a null result means failure for m = 0 too.
  const size_t bytes = sizeof(float) * static_cast<size_t>(m > 0 ? m : 1);
  buffer.data = eval::LargeAllocationFails() ? nullptr : static_cast<float*>(scalable_aligned_malloc(bytes, 16));
  return buffer.data != nullptr;
}

void ResizeAlignedBuffer(FloatBuffer& buffer, int32_t m) {
  if (!TryResizeAlignedBuffer(buffer, m)) throw std::bad_alloc();
}

void FreeAlignedBuffer(FloatBuffer& buffer) {
  if (buffer.data) scalable_aligned_free(buffer.data);
  buffer.data = nullptr;
  buffer.pooled = 0;
}

void ZeroFloatBuffer(FloatBuffer& buffer) {
  if (buffer.data && buffer.count > 0) std::memset(buffer.data, 0, sizeof(float) * buffer.count);
}

}  // namespace skarvel::storage
