// Codec 2, the FSE channel codec: a block's symbols split into byte streams of different
// statistics, each a channel of the owner, coded in chunks of up to 65536 bytes by the FSE core.
//
// Channels: 0 one predictor-flag byte per block (after the codec id); 1 one mask byte per group
// of 8 symbols (bit k: symbol k is non-zero); 2 + c (c = 0..15) the value byte m = s - 1 of a
// non-zero symbol s under context c (the previous value byte, at most 15; 0 at a block's start),
// 255 for an escape; 18 and 19 the low and high byte of an escaped m up to 0xFFFE, both 0xFF when
// m follows in 32 bits on 20..23. A block of 0 symbols is its flag byte alone.
//
// Chunk of a channel: uint32 n (1..65536 bytes), int32 c (the FSE result), then the FSE block
// (c >= 2), the one byte all n bytes equal (c = 1) or the n raw bytes (c <= 0). Every chunk but a
// channel's last holds 65536 bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/codec/block_codec.h"

namespace skarvel::storage {

inline constexpr uint32_t kFseChunkBytes = 65536;

class FSECompressor final : public CompressorInterface {
 public:
  FSECompressor(ChannelSink sink, CodingStats* stats);
  ~FSECompressor() override;

  int32_t EncodeBlock(const uint32_t* symbols, int32_t count, bool against_previous) override;
  int32_t Finish() override;
  // Writes the channel's bytes as one chunk; 0 or kCodecWriteFailed.
  int32_t FlushChannel(int channel);

 private:
  struct Channel {
    std::unique_ptr<uint8_t[]> bytes;  // kFseChunkBytes, allocated at first use
    uint32_t fill = 0;
  };
  void Append(int channel, uint8_t byte);
  void AppendEscape(uint32_t m);
  // Whether the flag, mask and value channels can each take count + 1 more bytes (allocating
  // them on first use).
  bool RoomForBlock(int32_t count);
  // The block's bytes into the channels; kRoomy: without the per-byte checks.
  template <bool kRoomy>
  void EncodeSymbols(const uint32_t* symbols, int32_t count, bool against_previous);

  ChannelSink sink_;
  CodingStats* stats_;
  Channel channels_[kChannelCount];
  std::unique_ptr<uint8_t[]> coded_;  // FSECompressBound(kFseChunkBytes)
  int32_t error_ = 0;
  bool finished_ = false;
};

class FSEDecompressor final : public DecompressorInterface {
 public:
  explicit FSEDecompressor(ChannelSink sink);
  ~FSEDecompressor() override;

  int32_t DecodeBlock32(int32_t* out, const int32_t* reference, int32_t count) override;
  int32_t DecodeBlock16(uint16_t* out, const uint16_t* reference, int32_t count) override;
  // Reads the channel's next chunk; 0 or a CodecError.
  int32_t RefillChannel(int channel);

 private:
  struct Channel {
    std::unique_ptr<uint8_t[]> bytes;  // kFseChunkBytes, allocated at first use
    const uint8_t* next = nullptr;     // the current chunk's unread bytes
    const uint8_t* end = nullptr;
  };
  // False, with error_ set, when the channel's next chunk cannot be read.
  bool ReadByte(int channel, uint8_t& byte) {
    Channel& c = channels_[channel];
    if (c.next == c.end) {
      const int32_t refilled = RefillChannel(channel);
      if (refilled != 0) {
        error_ = refilled;
        return false;
      }
    }
    byte = *c.next++;
    return true;
  }
  // The block's symbols and flag (0 or 1), or a CodecError.
  int32_t DecodeSymbols(uint32_t* symbols, int32_t count);

  ChannelSink sink_;
  Channel channels_[kChannelCount];
  std::unique_ptr<uint8_t[]> coded_;  // FSECompressBound(kFseChunkBytes)
  int32_t error_ = 0;                 // the first error; every later block fails with it
};

}  // namespace skarvel::storage
