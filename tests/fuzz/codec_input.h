// The input layout the codec fuzz targets share, and its writer (for the seeds).
//
// A block plan, then 24 channels:
//   u8 flags (bit 0: 16-bit blocks, else 32-bit; bit 1: a block is coded against the
//   previous one when that one is at least as long), u8 block count - 1 (at most
//   kMaxPlanBlocks blocks), per block u16 value count (taken modulo 1327),
//   24 x u16 channel lengths, the channels' bytes back to back (a length beyond the
//   bytes left takes what is left).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/codec/block_codec.h"

namespace skarvel::fuzz {

inline constexpr int kMaxPlanBlocks = 32;

struct BlockPlan {
  bool sixteen_bit = false;
  bool use_reference = false;
  std::vector<int32_t> counts;

  // The reference block k is coded against: the previous one when it is long enough.
  bool HasReference(size_t k) const { return use_reference && k > 0 && counts[k - 1] >= counts[k]; }
};

// Reads little-endian fields off the front of the input; past its end, zeros.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  const uint8_t* Rest() const { return data_ + at_; }
  size_t RestSize() const { return size_ - (at_ < size_ ? at_ : size_); }
  void Skip(size_t n) { at_ += n < RestSize() ? n : RestSize(); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline BlockPlan ReadPlan(InputCursor& in) {
  BlockPlan plan;
  const uint8_t flags = in.Byte();
  plan.sixteen_bit = flags & 1;
  plan.use_reference = flags & 2;
  const int blocks = in.Byte() % kMaxPlanBlocks + 1;
  for (int k = 0; k < blocks; ++k) plan.counts.push_back(in.U16() % (storage::kMaxBlockValues + 1));
  return plan;
}

inline void WritePlan(const BlockPlan& plan, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>((plan.sixteen_bit ? 1 : 0) | (plan.use_reference ? 2 : 0)));
  out.push_back(static_cast<uint8_t>(plan.counts.size() - 1));
  for (int32_t count : plan.counts) {
    out.push_back(static_cast<uint8_t>(count));
    out.push_back(static_cast<uint8_t>(count >> 8));
  }
}

// 24 byte channels that a decoder reads through its owner's callback, each read
// bounded by its channel.
struct Channels {
  std::array<std::vector<uint8_t>, storage::kChannelCount> bytes;
  std::array<size_t, storage::kChannelCount> read_at{};

  static bool Write(void* context, int channel, const void* data, size_t count) {
    auto* self = static_cast<Channels*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    self->bytes[channel].insert(self->bytes[channel].end(), p, p + count);
    return true;
  }
  static bool Read(void* context, int channel, void* destination, size_t count) {
    auto* self = static_cast<Channels*>(context);
    std::vector<uint8_t>& bytes = self->bytes[channel];
    if (count > bytes.size() - self->read_at[channel]) return false;
    if (count > 0) std::memcpy(destination, bytes.data() + self->read_at[channel], count);
    self->read_at[channel] += count;
    return true;
  }
};

inline Channels ReadChannels(InputCursor& in) {
  Channels channels;
  std::array<size_t, storage::kChannelCount> lengths;
  for (size_t& length : lengths) length = in.U16();
  for (int k = 0; k < storage::kChannelCount; ++k) {
    const size_t n = lengths[k] < in.RestSize() ? lengths[k] : in.RestSize();
    channels.bytes[k].assign(in.Rest(), in.Rest() + n);
    in.Skip(n);
  }
  return channels;
}

// The channel section of the layout; channels longer than 65535 bytes are cut.
inline void WriteChannels(const Channels& channels, std::vector<uint8_t>& out) {
  for (const std::vector<uint8_t>& bytes : channels.bytes) {
    const size_t n = bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF;
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
  }
  for (const std::vector<uint8_t>& bytes : channels.bytes)
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() < 0xFFFF ? bytes.size() : 0xFFFF));
}

}  // namespace skarvel::fuzz
