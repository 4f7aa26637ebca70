/*
 * Resizes a byte buffer in whole steps, keeping its old contents when growth fails.
 */
#include "storage/growable_buffer.h"

#include <cstdlib>

#include "eval/fault_injection.h"

namespace skarvel::storage {

GrowableBuffer::~GrowableBuffer() { std::free(data); }

bool GrowableBuffer::Resize(int64_t m) {
  if (m < 0 || m > reserve_limit) return false;
  // With step_mask 0x3FFF, m = 20000 rounds to 32768. The reserve limit binds m, not this rounded
  // size.
  const int64_t rounded = (m + step_mask) & ~static_cast<int64_t>(step_mask);
  if (allocated < rounded) {
    void* grown = eval::LargeAllocationFails() ? nullptr : std::realloc(data, static_cast<size_t>(rounded));
    if (grown == nullptr) return false;
    data = static_cast<uint8_t*>(grown);
    allocated = rounded;
  }
  size = m;
  rounded_size = rounded;
  return true;
}

}  // namespace skarvel::storage
