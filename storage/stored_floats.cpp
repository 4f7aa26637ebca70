#include "storage/stored_floats.h"

#include <cfloat>

#include "storage/io/io_exception.h"

namespace skarvel::storage {

void CheckStoredFloats(const float* values, int32_t n) {
  // No early exit and an int flag: the loop stays one pass of vector compares over the
  // row just read. -0.0 passes (set_strategy keeps a "-0" weight as one).
  int32_t valid = 1;
  for (int32_t h = 0; h < n; ++h) valid &= (values[h] >= 0.0f) & (values[h] <= FLT_MAX);
  if (!valid) ThrowCorruptData("negative or non-finite regret or strategy sum");
}

}  // namespace skarvel::storage
