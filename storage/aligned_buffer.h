// The storages' own FloatBuffer helpers: 16-byte-aligned data from the scalable
// allocator, never from the thread pools.
#pragma once

#include <cstdint>

#include "eval/float_buffer.h"

namespace skarvel::storage {

using eval::FloatBuffer;

// Gives the buffer storage for m floats (contents undefined), unless it already
// holds data of that count. False when the memory could not be obtained; the
// buffer then holds no data.
bool TryResizeAlignedBuffer(FloatBuffer& buffer, int32_t m);
// As TryResizeAlignedBuffer; a failure throws std::bad_alloc.
void ResizeAlignedBuffer(FloatBuffer& buffer, int32_t m);
// Frees the data, if any; the count stays.
void FreeAlignedBuffer(FloatBuffer& buffer);
// Sets the buffer's values to 0 (nothing without data).
void ZeroFloatBuffer(FloatBuffer& buffer);

}  // namespace skarvel::storage
