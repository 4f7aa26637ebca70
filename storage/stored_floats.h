// The float regrets and strategy sums a tree file brings. The solver keeps both finite
// and never negative: the regret update floors its sums at zero, and strategy sums add
// non-negative weights times probabilities. Anything else comes from a damaged file.
#pragma once

#include <cstdint>

namespace skarvel::storage {

// Throws IOException "corrupt data (...)" unless each of the n values lies between 0 and
// the largest float (NaN does not).
void CheckStoredFloats(const float* values, int32_t n);

}  // namespace skarvel::storage
