#include "storage/io/save_decompressor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "storage/fast_pack.h"
#include "storage/io/io_exception.h"

namespace skarvel::storage {
namespace {

void CheckCount(int32_t count) {
  if (count > kMaxBlockValues) ThrowCorruptData("saved block of " + std::to_string(count) + " values");
}

void CheckDecoded(int32_t result) {
  if (result == kCodecUnsupported) ThrowCorruptData("saved block width not decodable by its codec");
  if (result < 0) ThrowCorruptData("saved block code");
}

// The int16 length of a fast block and its bytes; the length must lie in 1 .. capacity.
int32_t ReadFastBlock(BinaryReader& reader, uint8_t* bytes, int32_t capacity) {
  const int32_t length = reader.ReadValue<int16_t>();
  if (length < 1 || length > capacity) ThrowCorruptData("saved fast block length " + std::to_string(length));
  reader.ReadBytes(bytes, static_cast<size_t>(length));
  return length;
}

}  // namespace

SlowSaveDecompressor::SlowSaveDecompressor(BinaryReader& reader) {
  for (std::vector<uint8_t>& channel : channels_) {
    const uint64_t length = reader.ReadValue<uint64_t>();
    // A length beyond the data that follows is refused before anything is allocated. A
    // damaged length and a file cut inside the channel look the same from here: the
    // data ends before the channel does.
    if (length > reader.BytesLeft()) reader.ThrowAtEnd();
    if (reader.BytesLeft() == BinaryReader::kUnknownBytesLeft) {
      // A source of unknown size: grow piece by piece, so a false length ends with
      // the data rather than with a huge allocation.
      constexpr uint64_t kPiece = 1 << 20;
      for (uint64_t done = 0; done < length;) {
        const uint64_t piece = std::min(kPiece, length - done);
        channel.resize(done + piece);
        reader.ReadBytes(channel.data() + done, piece);
        done += piece;
      }
    } else {
      channel.resize(length);
      reader.ReadBytes(channel.data(), length);
    }
  }
  decoder_ = CreateDecompressor(&ReadSavedChannel, this);
  if (!decoder_) ThrowCorruptData("saved section codec");
}

bool SlowSaveDecompressor::ReadSavedChannel(void* context, int channel, void* destination, size_t count) {
  auto* self = static_cast<SlowSaveDecompressor*>(context);
  if (channel < 0 || channel >= kChannelCount) return false;
  const std::vector<uint8_t>& bytes = self->channels_[channel];
  uint64_t& offset = self->read_offsets_[channel];
  if (count > bytes.size() - offset) return false;
  if (count > 0) std::memcpy(destination, bytes.data() + offset, count);
  offset += count;
  return true;
}

void SlowSaveDecompressor::ReadBlock32(int32_t* out, const int32_t* reference, int32_t count) {
  if (count < 1) return;
  CheckCount(count);
  CheckDecoded(decoder_->DecompressBlock32(out, reference, count));
}

void SlowSaveDecompressor::ReadBlock16(uint16_t* out, const uint16_t* reference, int32_t count) {
  if (count < 1) return;
  CheckCount(count);
  CheckDecoded(decoder_->DecompressBlock16(out, reference, count));
}

void FastSaveDecompressor::ReadBlock32(int32_t* out, const int32_t* reference, int32_t count) {
  if (count < 1) return;
  CheckCount(count);
  uint8_t bytes[kFastSaveBlockBytes32];
  const int32_t length = ReadFastBlock(reader_, bytes, kFastSaveBlockBytes32);
  if (DecodeFastFloats(out, count, bytes, bytes + length) != bytes + length) ThrowCorruptData("saved fast block code");
}

void FastSaveDecompressor::ReadBlock16(uint16_t* out, const uint16_t* reference, int32_t count) {
  if (count < 1) return;
  CheckCount(count);
  uint8_t bytes[kFastSaveBlockBytes16];
  const int32_t length = ReadFastBlock(reader_, bytes, kFastSaveBlockBytes16);
  if (DecodeFastU16(out, count, bytes, bytes + length) != bytes + length) ThrowCorruptData("saved fast block code");
}

std::unique_ptr<SaveDecompressor> OpenSaveDecompressor(BinaryReader& reader) {
  if (reader.version >= 6 && reader.ReadValue<uint8_t>() != 0) return std::make_unique<FastSaveDecompressor>(reader);
  return std::make_unique<SlowSaveDecompressor>(reader);
}

}  // namespace skarvel::storage
