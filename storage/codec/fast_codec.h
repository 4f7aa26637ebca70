// Codec 1, the fast codec: block symbols packed without entropy coding into three channels, each
// written in blocks of 256 bytes (the last one zero-padded): channel 1 bits (the predictor flag
// per block; per group of 8 symbols a bit for "holds a non-zero symbol" and, for such groups, one
// bit per symbol), channel 2 nibbles (s - 1 for a non-zero symbol up to 15, else 15), channel 0
// bytes after the codec id (per nibble 15, m = s - 1: the byte m up to 254, else 255 and uint16
// m up to 0xFFFE, else 255, uint16 0xFFFF and uint32 m; little-endian). Bits and nibbles fill each
// byte from its low end.
#pragma once

#include <cstdint>

#include "storage/codec/block_codec.h"

namespace skarvel::storage {

class FastCompressor final : public CompressorInterface {
 public:
  FastCompressor(ChannelSink sink, CodingStats* stats) : sink_(sink), stats_(stats) {}
  ~FastCompressor() override;

  int32_t EncodeBlock(const uint32_t* symbols, int32_t count, bool against_previous) override;
  // Writes the partly filled blocks, zero-padded, in the order channel 1, 2, 0.
  int32_t Finish() override;

 private:
  struct Block {
    uint8_t bytes[256] = {};
    uint32_t used = 0;  // bits, nibbles or bytes
  };
  void PutBit(bool bit);
  void PutNibble(uint32_t nibble);
  void PutByte(uint8_t byte);
  void Emit(int channel, Block& block);

  ChannelSink sink_;
  CodingStats* stats_;
  Block bits_, nibbles_, bytes_;
  int32_t error_ = 0;
  bool finished_ = false;
};

class FastDecompressor final : public DecompressorInterface {
 public:
  explicit FastDecompressor(ChannelSink sink) : sink_(sink) {}

  int32_t DecodeBlock32(int32_t* out, const int32_t* reference, int32_t count) override;
  // This codec has no 16-bit blocks: kCodecUnsupported, out untouched.
  int32_t DecodeBlock16(uint16_t* out, const uint16_t* reference, int32_t count) override;

 private:
  struct Block {
    uint8_t bytes[256];
    uint32_t position;
    uint32_t size;
  };
  bool Next(int channel, Block& block);
  bool GetBit(uint32_t& bit);
  bool GetNibble(uint32_t& nibble);
  bool GetByte(uint8_t& byte);

  ChannelSink sink_;
  Block bits_{{}, 2048, 2048};
  Block nibbles_{{}, 512, 512};
  Block bytes_{{}, 256, 256};
  int32_t error_ = 0;
};

}  // namespace skarvel::storage
