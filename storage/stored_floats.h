// Checks of the float values that tree files and worker payloads bring. The solver keeps
// regrets, strategy sums and reach finite and never negative: the regret update floors its
// sums at zero, strategy sums and reach add non-negative amounts. Anything else comes from
// a damaged file or payload.
#pragma once

#include <cstdint>

namespace skarvel::storage {

// Whether each of the n values lies between 0 and the largest float: -0 does, NaN does not.
bool AllNonNegativeFinite(const float* values, int32_t n);
// Whether each of the n values is finite.
bool AllFinite(const float* values, int32_t n);

// Throws IOException "corrupt data (...)" unless AllNonNegativeFinite (regrets and
// strategy sums).
void CheckStoredFloats(const float* values, int32_t n);

}  // namespace skarvel::storage
