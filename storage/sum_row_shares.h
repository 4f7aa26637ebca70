// Average strategies from rows of strategy sums: each action's share of a hand's total, summed
// exactly (in doubles while the sums stay below 2^53, else in 64-bit integers), so long solves
// whose sums pass 32 bits keep their shares.
#pragma once

#include <cstdint>

#include "eval/float_buffer.h"

namespace skarvel::storage {

// The A rows of one node, `stride` values apart, n hands used.
template <class T>
struct SumRows {
  const T* first_row;
  int32_t action_count;
  int32_t hand_count;
  int32_t stride;
};

// 16-bit mantissa rows, row a worth mantissa x 2^exponents[a] (exponents above 40 count as 40):
// out[a][h] = row_a[h] 2^e_a / sum over b of row_b[h] 2^e_b, defaults[a] where the sum is 0.
// Each out[a] is resized to n (from the thread's pool where it has one).
void ShiftedRowShares(const SumRows<uint16_t>& rows, const uint8_t* exponents, const float* defaults,
                      eval::FloatBuffer* out);
// The same for 32-bit integer rows; defaults[a] where the sum is not positive.
void IntRowShares(const SumRows<int32_t>& rows, const float* defaults, eval::FloatBuffer* out);

}  // namespace skarvel::storage
