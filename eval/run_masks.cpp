#include "eval/run_masks.h"

#include <cstring>

namespace skarvel::eval {

namespace {

constinit thread_local RunMaskHeader thread_header = {};

bool HasReach(const float* reach, int hand) {
  std::uint32_t pattern;
  std::memcpy(&pattern, reach + hand, sizeof pattern);
  return pattern != 0;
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

void SetSingleHandRunMasks(const SingleHandRunRecord* records, int count, const float* reach, std::uint16_t* masks) {
  for (int r = 0; r < count; ++r) masks[records[r].mask_index] = HasReach(reach, records[r].hand) ? 1 : 0;
}

}  // namespace skarvel::eval
