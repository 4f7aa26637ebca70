#include "storage/sum_row_shares.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "storage/sum_scratch.h"

namespace skarvel::storage {
namespace {

// Largest shift applied: mantissas below 2^16 shifted by at most 40 bits keep the 64-bit sums of
// any realistic action count far from overflow.
constexpr int32_t kLargestShift = 40;

// o[k] := row[k] x unit / sum[k] in double, rounded to float; fallback where sum[k] is not
// positive. Eight hands at a time in vectors (one register of doubles in the AVX-512 program, two
// in the AVX2 one); every lane is divided, by 1 where there is no sum.
template <class T>
void SharesOfSums(const T* row, const double* sum, double unit, float fallback, int32_t n, float* o) {
  typedef double Doubles __attribute__((vector_size(64)));
  typedef int64_t Masks __attribute__((vector_size(64)));
  typedef float Floats __attribute__((vector_size(32)));
  typedef int32_t Ints __attribute__((vector_size(32)));
  typedef T Values __attribute__((vector_size(8 * sizeof(T))));
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    Values values;
    Doubles sums;
    std::memcpy(&values, row + k, sizeof values);
    std::memcpy(&sums, sum + k, sizeof sums);
    const Masks any = sums > 0.0;
    const Doubles quotient = __builtin_convertvector(values, Doubles) * unit / (any ? sums : Doubles{} + 1.0);
    const Floats shares = __builtin_convertvector(quotient, Floats);
    const Floats result = __builtin_convertvector(any, Ints) != 0 ? shares : Floats{} + fallback;
    std::memcpy(o + k, &result, sizeof result);
  }
  for (; k < n; ++k)
    o[k] = sum[k] > 0 ? static_cast<float>(static_cast<double>(row[k]) * unit / sum[k]) : fallback;
}

}  // namespace

void ShiftedRowShares(const SumRows<uint16_t>& rows, const uint8_t* exponents, const float* defaults,
                      eval::FloatBuffer* out) {
  const int32_t n = rows.hand_count, actions = rows.action_count;
  auto row_of = [&](int32_t a) { return rows.first_row + int64_t{a} * rows.stride; };
  auto shift_of = [&](int32_t a) { return std::min<int32_t>(exponents[a], kLargestShift); };
  int32_t widest = 0;
  for (int32_t a = 0; a < actions; ++a) widest = std::max(widest, shift_of(a));
  if (16 + widest + std::bit_width(static_cast<uint32_t>(actions)) <= 53) {
    // Every sum is below 2^53, so doubles hold the sums exactly and give the same shares as the
    // 64-bit integers below, in a loop the compiler vectorizes.
    SumScratch<double> sums(n);
    for (int32_t a = 0; a < actions; ++a) {
      const uint16_t* row = row_of(a);
      const double unit = std::ldexp(1.0, shift_of(a));
      for (int32_t k = 0; k < n; ++k) sums.data()[k] += static_cast<double>(row[k]) * unit;
    }
    for (int32_t a = 0; a < actions; ++a) {
      out[a].Resize(n, true);
      SharesOfSums(row_of(a), sums.data(), std::ldexp(1.0, shift_of(a)), defaults[a], n, out[a].data);
    }
    return;
  }
  // The sums of the shifted mantissas pass 53 bits: 64-bit integer sums.
  SumScratch<uint64_t> sums(n);
  for (int32_t a = 0; a < actions; ++a) {
    const uint16_t* row = row_of(a);
    const int32_t shift = shift_of(a);
    for (int32_t k = 0; k < n; ++k) sums.data()[k] += uint64_t{row[k]} << shift;
  }
  for (int32_t a = 0; a < actions; ++a) {
    const uint16_t* row = row_of(a);
    const int32_t shift = shift_of(a);
    out[a].Resize(n, true);
    float* o = out[a].data;
    for (int32_t k = 0; k < n; ++k) {
      const uint64_t sum = sums.data()[k];
      o[k] = sum > 0 ? static_cast<float>(static_cast<double>(uint64_t{row[k]} << shift) / static_cast<double>(sum))
                     : defaults[a];
    }
  }
}

void IntRowShares(const SumRows<int32_t>& rows, const float* defaults, eval::FloatBuffer* out) {
  const int32_t n = rows.hand_count, actions = rows.action_count;
  // |row| < 2^31 and fewer than 2^22 actions: the double sums are exact.
  SumScratch<double> sums(n);
  for (int32_t a = 0; a < actions; ++a) {
    const int32_t* row = rows.first_row + int64_t{a} * rows.stride;
    for (int32_t k = 0; k < n; ++k) sums.data()[k] += static_cast<double>(row[k]);
  }
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(n, true);
    SharesOfSums(rows.first_row + int64_t{a} * rows.stride, sums.data(), 1.0, defaults[a], n, out[a].data);
  }
}

}  // namespace skarvel::storage
