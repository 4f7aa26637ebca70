/*
 * Builds a two-level hash table by trial. Build groups the keys into buckets, takes the fullest
 * first and seeks for each a displacement that sends its keys to distinct unused slots; Lookup
 * then repeats the same two hash steps. If one bucket cannot be placed, the whole attempt restarts
 * with the next multiplier. The definition of Build is visible only here, so each table size in
 * use needs an instantiation at the end.
 */
#include "cards/perfect_hash.h"

#include <algorithm>
#include <vector>

namespace skarvel::cards {

template <int kSlotBits, int kBucketBits>
bool PerfectHashTable<kSlotBits, kBucketBits>::Build(std::span<const std::uint64_t> keys,
                                                     std::span<const std::uint32_t> values) {
  constexpr std::uint32_t kBuckets = 1u << kBucketBits;
  constexpr std::uint32_t kSlots = 1u << kSlotBits;
  if (keys.size() != values.size() || keys.size() > kSlots) return false;
  // A few fixed odd multipliers: the build is deterministic, the first one that
  // works is kept.
  constexpr std::uint64_t kBucketMultipliers[] = {0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull,
                                                  0x94d049bb133111ebull, 0xff51afd7ed558ccdull};
  // Bucket b's keys are members[start[b] .. start[b + 1] - 1], in key order (a
  // counting sort: one allocation instead of one per bucket).
  std::vector<std::uint32_t> start(kBuckets + 1), members(keys.size());
  std::vector<std::uint32_t> order(kBuckets);
  std::vector<bool> used(kSlots);
  std::vector<std::uint32_t> slots;
  for (std::uint64_t multiplier : kBucketMultipliers) {
    // The top kBucketBits bits of the wrapped product; this must stay the same formula as in
    // Lookup, or keys would be looked up with another bucket's displacement.
    auto bucket_of = [&](std::uint32_t i) { return static_cast<std::uint32_t>((keys[i] * multiplier) >> (64 - kBucketBits)); };
    std::fill(start.begin(), start.end(), 0);
    // Counting one place higher lets the running sum turn counts into start positions: bucket
    // sizes 2, 0, 3 give 0, 2, 0, 3 and then 0, 2, 2, 5.
    for (std::uint32_t i = 0; i < keys.size(); ++i) ++start[bucket_of(i) + 1];
    for (std::uint32_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::uint32_t i = 0; i < keys.size(); ++i) members[next[bucket_of(i)]++] = i;
    auto size = [&](std::uint32_t b) { return start[b + 1] - start[b]; };
    for (std::uint32_t b = 0; b < kBuckets; ++b) order[b] = b;
    // Big buckets need several free slots at once, so they go first while the table is emptiest.
    // The stable sort keeps equal sizes in bucket order, which keeps the result deterministic.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return size(a) > size(b); });
    std::fill(used.begin(), used.end(), false);
    values_.fill(0);
    displacement_.fill(0);
    bool placed_all = true;
    for (std::uint32_t b : order) {
      const std::span<const std::uint32_t> bucket(members.data() + start[b], size(b));
      // Sizes only fall along order, so all later buckets are empty too.
      if (bucket.empty()) break;
      bool placed = false;
      for (std::uint32_t d = 0; d <= 0xffff && !placed; ++d) {
        slots.clear();
        for (std::uint32_t i : bucket) {
          std::uint32_t slot = Slot(keys[i], static_cast<std::uint16_t>(d));
          // Two keys of the bucket may not share a slot either. Stopping early leaves slots
          // shorter than the bucket, which the size test below rejects; equal keys collide under
          // every displacement and so make the build fail.
          if (used[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) break;
          slots.push_back(slot);
        }
        if (slots.size() != bucket.size()) continue;
        for (std::size_t j = 0; j < bucket.size(); ++j) {
          used[slots[j]] = true;
          values_[slots[j]] = values[bucket[j]];
        }
        displacement_[b] = static_cast<std::uint16_t>(d);
        placed = true;
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      bucket_multiplier_ = multiplier;
      return true;
    }
  }
  // The arrays may hold part of the last attempt now, so the table may be used only after a true
  // result.
  return false;
}

// The tables of the hand evaluator, one per card count 3..7.
template class PerfectHashTable<9, 7>;
// Each size has four slots per bucket; this one has 2048 slots and 512 buckets.
template class PerfectHashTable<11, 9>;
template class PerfectHashTable<13, 11>;
template class PerfectHashTable<15, 13>;
template class PerfectHashTable<16, 14>;

}  // namespace skarvel::cards
