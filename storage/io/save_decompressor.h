// The coded sections of tree files: per-combination values written block by block,
// either through the block codecs into 24 channels stored one after another (the
// slow layout) or as blocks of the fast packed code, each behind its length (the
// fast layout). A section is read through one decompressor, block by block, in the
// order it was written.
//
// Everything here reads untrusted data: a channel longer than the data that
// follows, a block that cannot be decoded, a fast block whose length is outside
// 1 .. its buffer or that its code does not fill exactly, throw IOException.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/codec/block_codec.h"
#include "storage/io/binary_reader.h"

namespace skarvel::storage {

// Largest fast-layout block: 32-bit and 16-bit values.
inline constexpr int32_t kFastSaveBlockBytes32 = 8192;
inline constexpr int32_t kFastSaveBlockBytes16 = 4096;

class SaveDecompressor {
 public:
  virtual ~SaveDecompressor() = default;
  // The next block of count values (at most 1326) into out; a count below 1 reads
  // nothing. No reference block is used by the tree files.
  virtual void ReadBlock32(int32_t* out, const int32_t* reference, int32_t count) = 0;
  virtual void ReadBlock16(uint16_t* out, const uint16_t* reference, int32_t count) = 0;
};

class SlowSaveDecompressor final : public SaveDecompressor {
 public:
  // Reads the 24 channels (uint64 length, then the bytes) and creates the decoder
  // that channel 0's first byte names.
  explicit SlowSaveDecompressor(BinaryReader& reader);

  void ReadBlock32(int32_t* out, const int32_t* reference, int32_t count) override;
  void ReadBlock16(uint16_t* out, const uint16_t* reference, int32_t count) override;

  // The codec's channel reader: the next count bytes of channel i; false when the
  // channel holds fewer.
  static bool ReadSavedChannel(void* context, int channel, void* destination, size_t count);

 private:
  std::vector<uint8_t> channels_[kChannelCount];
  uint64_t read_offsets_[kChannelCount] = {};
  std::unique_ptr<DecompressorInterface> decoder_;
};

class FastSaveDecompressor final : public SaveDecompressor {
 public:
  explicit FastSaveDecompressor(BinaryReader& reader) : reader_(reader) {}

  void ReadBlock32(int32_t* out, const int32_t* reference, int32_t count) override;
  void ReadBlock16(uint16_t* out, const uint16_t* reference, int32_t count) override;

 private:
  BinaryReader& reader_;
};

// Opens a coded section at the reader's position: files of version 6 and later
// begin it with a flag byte (non-zero: fast layout), versions 4 and 5 always use
// the slow layout.
std::unique_ptr<SaveDecompressor> OpenSaveDecompressor(BinaryReader& reader);

}  // namespace skarvel::storage
