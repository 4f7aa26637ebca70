/*
 * Turns a node's 16-bit regret rows into its current strategy, either multiplied by reach or
 * plain. The three numbered kernels are instances of one template, which normalises the rows,
 * weights them and releases outputs that turn out to be zero in a single pass.
 * ShortCurrentStrategy gives the unweighted form and accepts other action counts through a slower
 * two-pass route.
 */
#include "storage/short_strategy_kernels.h"

#include <immintrin.h>

#include <cstring>

#include "storage/storage_kernels.h"
#include "storage/sum_scratch.h"

namespace skarvel::storage {
namespace {

using eval::FloatBuffer;

// Regrets 3 and 1 with reach 0.5 give strategies 0.75 and 0.25 and outputs 0.375 and 0.125. The
// last action is 1 minus the others even when the row sum is 0, so the last default entry never
// affects a result.
template <int A>
void ShortStrategyKernel(const uint16_t* const rows[A], FloatBuffer* out, const FloatBuffer& reach, int32_t n,
                         const float* default_strategy) {
  if (!reach.data) {
    for (int a = 0; a < A; ++a) out[a].Release();
    return;
  }
  const float* r = reach.data;
  float* o[A];
  for (int a = 0; a < A; ++a) o[a] = out[a].data;
  __m256 defaults[A];
  for (int a = 0; a < A; ++a) defaults[a] = _mm256_set1_ps(default_strategy[a]);
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256i seen[A];  // OR of every output's bits, to find all-zero outputs
  for (int a = 0; a < A; ++a) seen[a] = _mm256_setzero_si256();
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 value[A];
    __m256 sum = _mm256_setzero_ps();
    for (int a = 0; a < A; ++a) {
      value[a] = _mm256_cvtepi32_ps(
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[a] + k))));
      // At most four values of 65535 are added, well below 2^24, so the float sum is exact.
      sum = _mm256_add_ps(sum, value[a]);
    }
    const __m256 has_regret = _mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 weight = _mm256_loadu_ps(r + k);
    __m256 taken = _mm256_setzero_ps();
    for (int a = 0; a < A; ++a) {
      __m256 strategy;
      if (a < A - 1) {
        // Where the sum is 0 the quotient is NaN, and the blend takes the default instead.
        strategy = _mm256_blendv_ps(defaults[a], _mm256_div_ps(value[a], sum), has_regret);
        taken = a == 0 ? strategy : _mm256_add_ps(taken, strategy);
      } else {
        strategy = _mm256_sub_ps(one, taken);
      }
      const __m256 product = _mm256_mul_ps(weight, strategy);
      _mm256_storeu_ps(o[a] + k, product);
      // Works on bits, so a -0 result has its sign bit set and counts as non-zero.
      seen[a] = _mm256_or_si256(seen[a], _mm256_castps_si256(product));
    }
  }
  uint32_t tail_seen[A] = {};
  for (; k < n; ++k) {
    float sum = 0.0f;
    for (int a = 0; a < A; ++a) sum += static_cast<float>(rows[a][k]);
    float taken = 0.0f;
    for (int a = 0; a < A; ++a) {
      float strategy;
      if (a < A - 1) {
        strategy = sum > 0.0f ? static_cast<float>(rows[a][k]) / sum : default_strategy[a];
        taken = a == 0 ? strategy : taken + strategy;
      } else {
        strategy = 1.0f - taken;
      }
      o[a][k] = r[k] * strategy;
      uint32_t bits;
      // Copying the bytes reads the float's bits without breaking the aliasing rules.
      std::memcpy(&bits, &o[a][k], 4);
      tail_seen[a] |= bits;
    }
  }
  // An output is released only if both the vector blocks and the tail saw no set bit. With n = 0
  // nothing was seen, so all are released.
  for (int a = 0; a < A; ++a)
    if (_mm256_testz_si256(seen[a], seen[a]) && tail_seen[a] == 0) out[a].Release();
}

}  // namespace

void ShortStrategyKernel2(const uint16_t* const rows[2], FloatBuffer* out, const FloatBuffer& reach, int32_t n,
                          const float* default_strategy) {
  ShortStrategyKernel<2>(rows, out, reach, n, default_strategy);
}

void ShortStrategyKernel3(const uint16_t* const rows[3], FloatBuffer* out, const FloatBuffer& reach, int32_t n,
                          const float* default_strategy) {
  ShortStrategyKernel<3>(rows, out, reach, n, default_strategy);
}

void ShortStrategyKernel4(const uint16_t* const rows[4], FloatBuffer* out, const FloatBuffer& reach, int32_t n,
                          const float* default_strategy) {
  ShortStrategyKernel<4>(rows, out, reach, n, default_strategy);
}

void ShortCurrentStrategy(const uint16_t* first, int32_t actions, int32_t n, int32_t p, const float* defaults,
                          eval::FloatBuffer* out) {
  const uint16_t* rows[4];
  float* outputs[4];
  // The local arrays hold four entries, so this range check also guards their bounds.
  if (actions >= 2 && actions <= 4) {
    for (int32_t a = 0; a < actions; ++a) {
      rows[a] = first + int64_t{a} * p;
      out[a].Resize(n, true);
      outputs[a] = out[a].data;
    }
    if (actions == 2) RegretMatchShort2(rows[0], rows[1], outputs[0], outputs[1], n, defaults);
    if (actions == 3) RegretMatchShort3(rows, outputs, n, defaults);
    if (actions == 4) RegretMatchShort4(rows, outputs, n, defaults);
    return;
  }
  // Other action counts need two loops over the rows: each sum must include every action before
  // the first row can be divided by it.
  SumScratch<int32_t> sums(n);
  for (int32_t a = 0; a < actions; ++a) AddShortRow(sums.data(), first + int64_t{a} * p, n);
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(n, true);
    NormalizeShortRow(first + int64_t{a} * p, sums.data(), out[a].data, n, defaults[a]);
  }
}

}  // namespace skarvel::storage
