// Run records of a river hand list: the runs of equal showdown strength, split into
// runs of at most 16 hands and longer ones, as the showdown kernels read them.
#pragma once

#include <cstdint>

namespace skarvel::cards {

// A run of 1..16 hands. byte_mask has its low m bytes 0xFF and the rest 0, m being
// the length for lengths 1..8 and the length - 8 for lengths 9..16 (the hands of the
// run's last group of eight).
struct ShortRunRecord {
  std::int32_t run_number;  // index into run_lengths (the run's mask index)
  std::int16_t start;       // position of the run's first hand
  std::int16_t length;
  std::uint64_t byte_mask;
};
static_assert(sizeof(ShortRunRecord) == 16);

// A run of more than 16 hands.
struct LongRunRecord {
  std::int32_t run_number;
  std::int32_t start;
  std::int32_t length;
};
static_assert(sizeof(LongRunRecord) == 12);

inline constexpr int kMaxShortRunLength = 16;
// A river board has at most 1081 hands (47 choose 2) in at most 136 runs.
inline constexpr int kMaxRiverHands = 1081;
inline constexpr int kMaxRiverRuns = 136;

constexpr std::uint64_t ShortRunByteMask(int length) {
  int m = length > 8 ? length - 8 : length;
  return m >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * m)) - 1;
}

}  // namespace skarvel::cards
