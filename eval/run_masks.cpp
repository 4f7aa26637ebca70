#include "eval/run_masks.h"

#include <cstring>

#include "eval/simd/lanes.h"

namespace skarvel::eval {

namespace {

constinit thread_local RunMaskHeader thread_header = {};

bool HasReach(const float* reach, int hand) {
  std::uint32_t pattern;
  std::memcpy(&pattern, reach + hand, sizeof pattern);
  return pattern != 0;
}

constexpr int kBitWords = (cards::kMaxRiverHands + 63) / 64 + 1;

// Bit h of words: hand h's reach counts; bits from hand_count on are 0.
void ReachBits(const float* reach, int hand_count, std::uint64_t* words) {
  constexpr int P = simd::kWidestLanes;
  std::memset(words, 0, sizeof(std::uint64_t) * kBitWords);
  int h = 0;
  for (; h + P <= hand_count; h += P)
    words[h / 64] |= std::uint64_t{simd::NonZeroLanes<P>(reach + h)} << (h % 64);
  for (; h < hand_count; ++h)
    if (HasReach(reach, h)) words[h / 64] |= std::uint64_t{1} << (h % 64);
}

// The length bits of the set from bit `start` on (length <= 64).
std::uint64_t BitRange(const std::uint64_t* words, int start, int length) {
  const int word = start / 64, shift = start % 64;
  std::uint64_t bits = words[word] >> shift;
  if (shift != 0 && shift + length > 64) bits |= words[word + 1] << (64 - shift);
  return length >= 64 ? bits : bits & ((std::uint64_t{1} << length) - 1);
}

bool AnyBitInRange(const std::uint64_t* words, int start, int length) {
  for (int offset = 0; offset < length; offset += 64)
    if (BitRange(words, start + offset, length - offset < 64 ? length - offset : 64) != 0) return true;
  return false;
}

}  // namespace

RunMaskHeader& ThreadRunMaskHeader() { return thread_header; }
std::uint16_t* ThreadRunMasks() { return thread_header.masks; }

void SetSmallRunMasks(const cards::ShortRunRecord* records, int count, const float* reach, std::uint16_t* masks) {
  for (int r = 0; r < count; ++r) {
    const cards::ShortRunRecord& run = records[r];
    const int length = run.length < cards::kMaxShortRunLength ? run.length : cards::kMaxShortRunLength;
    unsigned bits = 0;
    // Only the run's own hands are read, so the reach needs no padding.
    for (int i = 0; i < length; ++i)
      if (HasReach(reach, run.start + i)) bits |= 1u << i;
    masks[run.run_number] = std::uint16_t(bits);
  }
}

void SetLargeRunMasks(const cards::LongRunRecord* records, int count, const float* reach, std::uint16_t* masks) {
  for (int r = 0; r < count; ++r) {
    const cards::LongRunRecord& run = records[r];
    std::uint32_t any = 0;
    for (int i = 0; i < run.length; ++i) {
      std::uint32_t pattern;
      std::memcpy(&pattern, reach + run.start + i, sizeof pattern);
      any |= pattern;
    }
    masks[run.run_number] = any != 0 ? 1 : 0;
  }
}

void SetRunMasks(const cards::ShortRunRecord* short_runs, int short_count, const cards::LongRunRecord* long_runs,
                 int long_count, const float* reach, int hand_count, std::uint16_t* masks) {
  std::uint64_t words[kBitWords];
  ReachBits(reach, hand_count < cards::kMaxRiverHands ? hand_count : cards::kMaxRiverHands, words);
  const auto* bytes = reinterpret_cast<const unsigned char*>(words);
  for (int r = 0; r < short_count; ++r) {
    const cards::ShortRunRecord& run = short_runs[r];
    const int length = run.length < cards::kMaxShortRunLength ? run.length : cards::kMaxShortRunLength;
    // A run of at most 16 hands lies within the 32 bits from the byte of its first hand
    // (the bit set ends with a spare word, so the load stays inside it).
    std::uint32_t bits;
    std::memcpy(&bits, bytes + run.start / 8, sizeof bits);
    masks[run.run_number] = std::uint16_t((bits >> (run.start % 8)) & ((1u << length) - 1));
  }
  for (int r = 0; r < long_count; ++r)
    masks[long_runs[r].run_number] = AnyBitInRange(words, long_runs[r].start, long_runs[r].length) ? 1 : 0;
}

void SetSingleHandRunMasks(const SingleHandRunRecord* records, int count, const float* reach, std::uint16_t* masks) {
  for (int r = 0; r < count; ++r) masks[records[r].mask_index] = HasReach(reach, records[r].hand) ? 1 : 0;
}

}  // namespace skarvel::eval
