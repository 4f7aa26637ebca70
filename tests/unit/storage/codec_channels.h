// An in-memory owner of the 24 byte channels of the block codecs, for tests: writes append,
// reads take bytes in order and refuse to read past a channel's end.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/codec/block_codec.h"

namespace skarvel::storage::testing {

// The codecs keep the address of this object as the context of their callbacks, so it must stay in
// place and outlive them. A copy is independent: codecs made from it use its own bytes.
struct TestChannels {
  std::vector<uint8_t> bytes[kChannelCount];
  // The position of the next unread byte in each channel.
  size_t read_at[kChannelCount] = {};
  bool refuse_writes = false;

  static bool Write(void* context, int channel, const void* source, size_t count) {
    auto* self = static_cast<TestChannels*>(context);
    if (self->refuse_writes) return false;
    const auto* p = static_cast<const uint8_t*>(source);
    self->bytes[channel].insert(self->bytes[channel].end(), p, p + count);
    return true;
  }
  static bool Read(void* context, int channel, void* destination, size_t count) {
    auto* self = static_cast<TestChannels*>(context);
    std::vector<uint8_t>& channel_bytes = self->bytes[channel];
    // A refused read copies nothing and does not move the position. The subtraction cannot wrap
    // while the position is within the channel, so a test that shortens a channel does it before
    // calling Decompressor.
    if (channel_bytes.size() - self->read_at[channel] < count) return false;
    std::memcpy(destination, channel_bytes.data() + self->read_at[channel], count);
    self->read_at[channel] += count;
    return true;
  }

  // Earlier bytes are not cleared, so a second compressor would append its id and data after the
  // first one's.
  std::unique_ptr<CompressorInterface> Compressor(int codec_id, CodingStats* stats = nullptr,
                                                  const uint64_t* histogram = nullptr,
                                                  uint64_t* histogram_out = nullptr) {
    return CreateCompressor(codec_id, histogram, histogram_out, &Write, this, stats);
  }
  std::unique_ptr<DecompressorInterface> Decompressor() {
    // Rewinding lets the same bytes be decoded again, also after a test has changed them.
    for (size_t& at : read_at) at = 0;
    return CreateDecompressor(&Read, this);
  }
  size_t TotalBytes() const {
    size_t total = 0;
    for (const auto& channel : bytes) total += channel.size();
    return total;
  }
};

}  // namespace skarvel::storage::testing
