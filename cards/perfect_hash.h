// A minimal perfect hash from 64-bit keys to 32-bit values, built once from a fixed
// key set (hash and displace): the key's bucket picks a displacement that moves all
// keys of the bucket to free slots. Looking up a key outside the set returns an
// unspecified stored value, never reads outside the table.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace skarvel::cards {

template <int kSlotBits, int kBucketBits>
class PerfectHashTable {
 public:
  std::uint32_t Lookup(std::uint64_t key) const {
    std::uint64_t bucket = (key * bucket_multiplier_) >> (64 - kBucketBits);
    return values_[Slot(key, displacement_[bucket])];
  }

  // Places every key; false when no displacement fits some bucket (keys must be
  // distinct and at most the slot count).
  bool Build(std::span<const std::uint64_t> keys, std::span<const std::uint32_t> values);

 private:
  static constexpr std::uint64_t kSlotMultiplier = 0xd6e8feb86659fd93ull;

  static std::uint32_t Slot(std::uint64_t key, std::uint16_t displacement) {
    return static_cast<std::uint32_t>(((key ^ displacement) * kSlotMultiplier) >> (64 - kSlotBits));
  }

  std::uint64_t bucket_multiplier_ = 0;
  std::array<std::uint16_t, (1u << kBucketBits)> displacement_{};
  std::array<std::uint32_t, (1u << kSlotBits)> values_{};
};

}  // namespace skarvel::cards
