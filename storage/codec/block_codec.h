// Block codecs: rows of at most 1326 integers (32-bit, or unsigned 16-bit) coded block by block
// into the numbered byte channels (0..23) of an owner, which supplies them through callbacks.
//
// Before entropy coding a block becomes small non-negative symbols (see block_transform.h); a
// codec then codes the symbols and the block's predictor flag. The first byte of channel 0 names
// the codec: 0 the range coder, 1 the fast codec, 2 the FSE channel codec.
//
// Codecs never end the process: a failure is a negative CodecError returned to the owner. A
// decoder reads only what its owner's callback delivers and rejects malformed data, so damaged
// input gives an error or other values, never an access outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace skarvel::storage {

inline constexpr int kChannelCount = 24;
// Largest block: a row of every two-card combination.
inline constexpr int32_t kMaxBlockValues = 1326;

enum CodecId : uint8_t { kRangeCodecId = 0, kFastCodecId = 1, kFseCodecId = 2 };

enum CodecError : int32_t {
  kCodecBadCount = -1,     // a block of fewer than 0 or more than 1326 values
  kCodecShortInput = -2,   // a channel ends before the block does
  kCodecCorrupt = -3,      // malformed coded data
  kCodecWriteFailed = -4,  // the owner could not take the bytes
  kCodecUnsupported = -5,  // this codec does not decode blocks of this width
  kCodecOutOfMemory = -6,  // a coder buffer could not be allocated
};

// Appends count bytes to a channel of the owner; false when it cannot take them.
using ChannelWriteFn = bool (*)(void* context, int channel, const void* bytes, size_t count);
// Delivers the next count bytes of a channel; false (nothing delivered) when it holds fewer.
using ChannelReadFn = bool (*)(void* context, int channel, void* destination, size_t count);

struct ChannelSink {
  ChannelWriteFn write = nullptr;
  ChannelReadFn read = nullptr;
  void* context = nullptr;

  bool Write(int channel, const void* bytes, size_t count) const { return write(context, channel, bytes, count); }
  bool Read(int channel, void* destination, size_t count) const { return read(context, channel, destination, count); }
};

// What the compressors count while coding (the owner keeps it; nothing else reads it).
struct CodingStats {
  uint64_t input_bytes = 0;
  uint64_t blocks = 0;
  uint64_t predicted_blocks = 0;  // coded against the reference's differences
  uint64_t groups = 0;
  uint64_t zero_groups = 0;
  uint64_t tree_symbols = 0;  // range coder: non-zero symbols coded without escape
  uint64_t escapes = 0;
  uint64_t symbol_sum = 0;
  uint32_t largest_leaf = 0;
  uint32_t largest_escape = 0;
};

class CompressorInterface {
 public:
  virtual ~CompressorInterface() = default;
  // Codes one block of zigzag symbols with its predictor flag; 0 or a CodecError.
  virtual int32_t EncodeBlock(const uint32_t* symbols, int32_t count, bool against_previous) = 0;
  // Writes whatever the codec still holds; 0 or a CodecError. A compressor destroyed without
  // Finish finishes then, ignoring errors.
  virtual int32_t Finish() = 0;

  // Transforms a block (against reference, when given: a block of at least count values that the
  // decoder is given too) and codes it; 0 or a CodecError.
  int32_t CompressBlock32(const int32_t* values, const int32_t* reference, int32_t count);
  int32_t CompressBlock16(const uint16_t* values, const uint16_t* reference, int32_t count);
};

class DecompressorInterface {
 public:
  virtual ~DecompressorInterface() = default;
  // Decodes the next block into out and undoes the transform; the predictor flag (0 or 1) or a
  // CodecError (out is then undefined).
  virtual int32_t DecodeBlock32(int32_t* out, const int32_t* reference, int32_t count) = 0;
  virtual int32_t DecodeBlock16(uint16_t* out, const uint16_t* reference, int32_t count) = 0;
  virtual bool DecodesWithReference() const { return true; }

  // The decoder's block with the count checked first.
  int32_t DecompressBlock32(int32_t* out, const int32_t* reference, int32_t count);
  int32_t DecompressBlock16(uint16_t* out, const uint16_t* reference, int32_t count);
};

// Writes the codec id to channel 0, then creates codec 0 (which takes the histogram arguments:
// its 256 symbol counts, or null for none, and an array of 256 counts it fills, or null), 1 or 2.
// Null for another id or when the id byte cannot be written.
std::unique_ptr<CompressorInterface> CreateCompressor(int codec_id, const uint64_t* histogram,
                                                      uint64_t* histogram_out, ChannelWriteFn write,
                                                      void* context, CodingStats* stats);
// Reads the codec id from channel 0 and creates its decoder; null for an unknown id, a channel 0
// without bytes, or (range coder) a malformed stream head.
std::unique_ptr<DecompressorInterface> CreateDecompressor(ChannelReadFn read, void* context);

}  // namespace skarvel::storage
