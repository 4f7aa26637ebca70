#include "storage/stored_floats.h"

#include <cfloat>

#include "storage/io/io_exception.h"

namespace skarvel::storage {

// No early exit and an int flag: each loop stays one pass of vector compares over the row.
bool AllNonNegativeFinite(const float* values, int32_t n) {
  int32_t valid = 1;
  for (int32_t h = 0; h < n; ++h) valid &= (values[h] >= 0.0f) & (values[h] <= FLT_MAX);
  return valid != 0;
}

bool AllFinite(const float* values, int32_t n) {
  int32_t valid = 1;
  for (int32_t h = 0; h < n; ++h) valid &= (values[h] >= -FLT_MAX) & (values[h] <= FLT_MAX);
  return valid != 0;
}

void CheckStoredFloats(const float* values, int32_t n) {
  // -0.0 passes (set_strategy keeps a "-0" weight as one).
  if (!AllNonNegativeFinite(values, n)) ThrowCorruptData("negative or non-finite regret or strategy sum");
}

}  // namespace skarvel::storage
