// Reach-weighted current strategy of a node whose regrets are 16-bit rows, in one pass:
// out_a[k] = reach[k] x strategy_a[k], with regret matching over the rows (default where the
// row sum is 0) and the last action taking 1 - the sum of the others.
#pragma once

#include <cstdint>

#include "eval/float_buffer.h"

namespace skarvel::storage {

// The outputs are already sized to n. A reach without data releases every output (each then
// stands for zeros); otherwise every output whose n values are all +0 is released afterwards.
void ShortStrategyKernel2(const uint16_t* const rows[2], eval::FloatBuffer* out, const eval::FloatBuffer& reach,
                          int32_t n, const float* default_strategy);
void ShortStrategyKernel3(const uint16_t* const rows[3], eval::FloatBuffer* out, const eval::FloatBuffer& reach,
                          int32_t n, const float* default_strategy);
void ShortStrategyKernel4(const uint16_t* const rows[4], eval::FloatBuffer* out, const eval::FloatBuffer& reach,
                          int32_t n, const float* default_strategy);

// The current strategy of a node by regret matching over its 16-bit regret rows, `stride`
// values apart: each out[a] is resized to n (from the thread's pool where it has one).
void ShortCurrentStrategy(const uint16_t* first_row, int32_t action_count, int32_t n, int32_t stride,
                          const float* defaults, eval::FloatBuffer* out);

}  // namespace skarvel::storage
