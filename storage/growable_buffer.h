// A byte buffer that grows in whole steps up to a reserve limit and never shrinks.
#pragma once

#include <cstdint>

namespace skarvel::storage {

class GrowableBuffer {
 public:
  GrowableBuffer(int32_t step_mask, int64_t reserve_limit) : reserve_limit(reserve_limit), step_mask(step_mask) {}
  ~GrowableBuffer();
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;

  // size := m, the allocation grown to m rounded up to a whole step. False, with nothing
  // changed, when m is negative or above the reserve limit, or the allocation fails.
  bool Resize(int64_t m);

  int64_t rounded_size = 0;  // size rounded up to a whole step
  int64_t size = 0;          // bytes in use
  int64_t allocated = 0;     // bytes allocated
  int64_t reserve_limit;     // the most bytes the buffer may ever use
  uint8_t* data = nullptr;
  int32_t step_mask;         // allocation step - 1
};

}  // namespace skarvel::storage
