/*
 * Checks block sizes, runs the transform and hands the symbols to the codec chosen at creation. A
 * block passes from the Compress methods through the transform into the virtual EncodeBlock; on
 * the way back the virtual decoder undoes both steps. The first byte of channel 0 links the two
 * sides, so each factory must run before anything else uses that channel.
 */
#include "storage/codec/block_codec.h"

#include <new>

#include "storage/codec/block_transform.h"
#include "storage/codec/fast_codec.h"
#include "storage/codec/fse_channel_codec.h"
#include "storage/codec/range_coder.h"

namespace skarvel::storage {

int32_t CompressorInterface::CompressBlock32(const int32_t* values, const int32_t* reference, int32_t count) {
  // Checked before the transform because symbols is a fixed array of 1326 entries on the stack. A
  // count of 0 passes and still reaches EncodeBlock, as an empty block with the flag false.
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  uint32_t symbols[kMaxBlockValues];
  const bool against_previous = TransformBlock32(values, reference, count, symbols);
  return EncodeBlock(symbols, count, against_previous);
}

int32_t CompressorInterface::CompressBlock16(const uint16_t* values, const uint16_t* reference, int32_t count) {
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  uint32_t symbols[kMaxBlockValues];
  const bool against_previous = TransformBlock16(values, reference, count, symbols);
  return EncodeBlock(symbols, count, against_previous);
}

int32_t DecompressorInterface::DecompressBlock32(int32_t* out, const int32_t* reference, int32_t count) {
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  return DecodeBlock32(out, reference, count);
}

int32_t DecompressorInterface::DecompressBlock16(uint16_t* out, const uint16_t* reference, int32_t count) {
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  return DecodeBlock16(out, reference, count);
}

std::unique_ptr<CompressorInterface> CreateCompressor(int codec_id, const uint64_t* histogram,
                                                      uint64_t* histogram_out, ChannelWriteFn write,
                                                      void* context, CodingStats* stats) {
  const ChannelSink sink{write, nullptr, context};
  const uint8_t id = static_cast<uint8_t>(codec_id);
  // The id goes out before the codec is built, so nothing the codec writes can precede it. An
  // unknown id, say 7, gives null with its byte already in the channel.
  if (!sink.Write(0, &id, 1)) return nullptr;
  try {
    switch (codec_id) {
      case kRangeCodecId: return std::make_unique<Compressor>(sink, histogram, histogram_out, stats);
      case kFastCodecId: return std::make_unique<FastCompressor>(sink, stats);
      case kFseCodecId: return std::make_unique<FSECompressor>(sink, stats);
      default: return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<DecompressorInterface> CreateDecompressor(ChannelReadFn read, void* context) {
  const ChannelSink sink{nullptr, read, context};
  uint8_t id;
  if (!sink.Read(0, &id, 1)) return nullptr;
  try {
    switch (id) {
      case kRangeCodecId: {
        auto decoder = std::make_unique<Decompressor>(sink);
        // Start has to succeed before the decoder is handed out; on a non-zero result the
        // unique_ptr frees it.
        if (decoder->Start() != 0) return nullptr;
        return decoder;
      }
      case kFastCodecId: return std::make_unique<FastDecompressor>(sink);
      case kFseCodecId: return std::make_unique<FSEDecompressor>(sink);
      default: return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace skarvel::storage
