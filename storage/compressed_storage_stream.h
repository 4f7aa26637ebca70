// The storage stream of compression level 2: blocks coded by the FSE channel codec into 24 byte
// channels. During a write pass the channels fill buffers of the thread's coder workspace; at its
// end they are copied one after another into the stream's buffer (4 KiB steps). A read pass
// decodes from the stored channels, each read bounded by its channel's length.
//
// Stored form: per channel k = 0..23 (int32 length, int32 length), int64 reserve limit, int64
// size (the sum of the lengths), the channels' bytes back to back.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/codec/block_codec.h"
#include "storage/coder_workspace.h"
#include "storage/growable_buffer.h"
#include "storage/storage_stream.h"

namespace skarvel::storage {

class CompressedStorageStream final : public StorageStreamInterface {
 public:
  explicit CompressedStorageStream(int64_t reserve_limit) : buffer_(0xFFF, reserve_limit) {}
  ~CompressedStorageStream() override;

  void BeginWrite() override;
  bool EndWrite() override;
  bool HasData() const override { return channel_lengths_[0] > 0 || damaged_; }
  void BeginRead() override;
  int32_t EndRead() override;
  int64_t WriteBlock32(const int32_t* src, const int32_t* ref, int32_t n) override;
  int64_t WriteBlock16(const uint16_t* src, const uint16_t* ref, int32_t n) override;
  int32_t ReadBlock32(int32_t* dst, const int32_t* ref, int32_t n) override;
  int32_t ReadBlock16(uint16_t* dst, const uint16_t* ref, int32_t n) override;
  void Save(BinaryWriter& writer) override;
  void Load(BinaryReader& reader) override;
  void EnsureReserveLimit(int64_t limit) override;
  int64_t CodedBytes() const override { return buffer_.size; }
  int64_t AllocatedBytes() const override { return buffer_.allocated; }

  int64_t ReserveLimit() const { return buffer_.reserve_limit; }
  int32_t ChannelLength(int k) const { return channel_lengths_[k]; }
  const CodingStats& Stats() const { return stats_; }

 private:
  static bool AppendChannel(void* context, int channel, const void* bytes, size_t count);
  static bool ReadChannel(void* context, int channel, void* destination, size_t count);
  void EndPass();

  int32_t channel_lengths_[kChannelCount] = {};  // coded bytes per channel (after a write pass)
  int32_t channel_fill_[kChannelCount] = {};     // appended (write pass) or consumed (read pass)
  const uint8_t* channel_start_[kChannelCount] = {};
  std::unique_ptr<CompressorInterface> compressor_;
  std::unique_ptr<DecompressorInterface> decompressor_;
  CodingStats stats_;
  GrowableBuffer buffer_;
  std::unique_ptr<CoderWorkspace> workspace_;
  bool writing_ = false;
  bool reading_ = false;
  bool pass_failed_ = false;
  bool damaged_ = false;
};

}  // namespace skarvel::storage
