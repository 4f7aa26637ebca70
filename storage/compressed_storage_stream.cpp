/*
 * Collects coded bytes in separate channels while blocks are written, then joins them into one
 * buffer that read passes decode. A write pass is BeginWrite, WriteBlock calls, EndWrite: the
 * coder sends its bytes to AppendChannel, and the stored buffer changes at EndWrite. A read pass
 * is BeginRead, ReadBlock calls in the order of the writes, EndRead, with ReadChannel feeding the
 * decoder. Both kinds of pass use channel_fill_ as their position per channel, so starting one
 * ends the other. A failed write marks the stream damaged until a later write succeeds or Load
 * replaces the contents.
 */
#include "storage/compressed_storage_stream.h"

#include <algorithm>
#include <cstring>

#include "storage/codec/fse.h"
#include "storage/codec/fse_channel_codec.h"
#include "storage/io/io_exception.h"

namespace skarvel::storage {
namespace {

// Whether a channel of the FSE channel codec is a whole sequence of chunks: each of 1..65536
// bytes, every one but the last of 65536, and its payload inside the channel.
bool ChunksFrameChannel(const uint8_t* bytes, int64_t length) {
  int64_t at = 0;
  bool last_was_short = false;
  while (at < length) {
    // A chunk header takes 8 bytes, and nothing may follow a chunk below full size.
    if (length - at < 8 || last_was_short) return false;
    uint32_t n;
    int32_t coded;
    std::memcpy(&n, bytes + at, 4);
    std::memcpy(&coded, bytes + at + 4, 4);
    at += 8;
    if (n == 0 || n > kFseChunkBytes) return false;
    // The second header field gives the payload: 2 or more is its size, 1 means a single byte,
    // anything lower means n bytes. With n = 1000, coded = 300 gives 300 bytes, coded = 1 gives 1
    // and coded = 0 gives 1000.
    int64_t payload = coded >= 2 ? coded : coded == 1 ? 1 : static_cast<int64_t>(n);
    if (coded >= 2 && static_cast<size_t>(coded) > FSECompressBound(kFseChunkBytes)) return false;
    if (length - at < payload) return false;
    at += payload;
    last_was_short = n < kFseChunkBytes;
  }
  return true;
}

}  // namespace

CompressedStorageStream::~CompressedStorageStream() { EndPass(); }

// Also runs when no pass is open. The coders go before the workspace because their callbacks reach
// into it.
void CompressedStorageStream::EndPass() {
  compressor_.reset();
  decompressor_.reset();
  ReturnWorkspace(std::move(workspace_));
  writing_ = false;
  reading_ = false;
}

bool CompressedStorageStream::AppendChannel(void* context, int channel, const void* bytes, size_t count) {
  auto* self = static_cast<CompressedStorageStream*>(context);
  if (count == 0) return true;
  if (!self->writing_ || self->workspace_ == nullptr) return false;
  // Summed in 64 bits so that the limit check sees the true size; a refused append leaves the fill
  // unchanged.
  const int64_t need = int64_t{self->channel_fill_[channel]} + static_cast<int64_t>(count);
  if (need > kStreamByteLimit || !self->workspace_->Reserve(channel, need)) return false;
  std::memcpy(self->workspace_->channels[channel] + self->channel_fill_[channel], bytes, count);
  self->channel_fill_[channel] = static_cast<int32_t>(need);
  return true;
}

bool CompressedStorageStream::ReadChannel(void* context, int channel, void* destination, size_t count) {
  auto* self = static_cast<CompressedStorageStream*>(context);
  const int64_t consumed = self->channel_fill_[channel];
  // A read is all or nothing: with length 10 and 8 bytes consumed, a request for 4 fails and
  // consumes none, so it cannot run into the next channel.
  if (static_cast<int64_t>(count) > self->channel_lengths_[channel] - consumed) return false;
  std::memcpy(destination, self->channel_start_[channel] + consumed, count);
  self->channel_fill_[channel] = static_cast<int32_t>(consumed + static_cast<int64_t>(count));
  return true;
}

void CompressedStorageStream::BeginWrite() {
  EndPass();
  workspace_ = TakeWorkspace();
  std::fill(std::begin(channel_fill_), std::end(channel_fill_), 0);
  stats_ = CodingStats{};
  pass_failed_ = false;
  writing_ = true;
  compressor_ = CreateCompressor(kFseCodecId, nullptr, nullptr, &AppendChannel, this, &stats_);
  // Marking the pass failed makes the write calls return before they use the null compressor.
  if (!compressor_) pass_failed_ = true;
}

// Returns the uncoded size, not the bytes the block took. The first failure returns the codec's
// code and later calls kStreamFull, since blocks after a gap could not be decoded in order.
int64_t CompressedStorageStream::WriteBlock32(const int32_t* src, const int32_t* ref, int32_t n) {
  if (!writing_) return kStreamNoPass;
  if (pass_failed_) return kStreamFull;
  const int32_t result = compressor_->CompressBlock32(src, ref, n);
  if (result < 0) {
    pass_failed_ = true;
    return result;
  }
  return 4 * int64_t{n};
}

int64_t CompressedStorageStream::WriteBlock16(const uint16_t* src, const uint16_t* ref, int32_t n) {
  if (!writing_) return kStreamNoPass;
  if (pass_failed_) return kStreamFull;
  const int32_t result = compressor_->CompressBlock16(src, ref, n);
  if (result < 0) {
    pass_failed_ = true;
    return result;
  }
  return 2 * int64_t{n};
}

bool CompressedStorageStream::EndWrite() {
  if (!writing_) return !damaged_;
  // Finish comes before the fills are summed, so that bytes it appends are counted.
  if (compressor_ && compressor_->Finish() != 0) pass_failed_ = true;
  compressor_.reset();
  int64_t total = 0;
  for (int32_t fill : channel_fill_) total += fill;
  const bool stored = !pass_failed_ && total <= kStreamByteLimit && buffer_.Resize(total);
  if (stored) {
    uint8_t* out = buffer_.data;
    // Channels are laid end to end without gaps: fills of 5, 0 and 7 start at offsets 0, 5 and 5.
    // BeginRead rebuilds these positions from the lengths alone.
    for (int k = 0; k < kChannelCount; ++k) {
      if (channel_fill_[k] > 0) std::memcpy(out, workspace_->channels[k], channel_fill_[k]);
      out += channel_fill_[k];
      channel_lengths_[k] = channel_fill_[k];
    }
  } else {
    std::fill(std::begin(channel_lengths_), std::end(channel_lengths_), 0);
  }
  // HasData stays true for a damaged stream, so a failed write is reported on reading instead of
  // passing for an empty subtree.
  damaged_ = !stored;
  // The channel bytes live in the workspace, so it is given back after the copy.
  EndPass();
  return stored;
}

void CompressedStorageStream::BeginRead() {
  EndPass();
  reading_ = true;
  pass_failed_ = false;
  std::fill(std::begin(channel_fill_), std::end(channel_fill_), 0);
  // Without data no decoder is made; a block read then returns kStreamDamaged for a damaged stream
  // and kCodecCorrupt for an empty one.
  if (damaged_ || channel_lengths_[0] == 0) return;
  const uint8_t* start = buffer_.data;
  for (int k = 0; k < kChannelCount; ++k) {
    channel_start_[k] = start;
    start += channel_lengths_[k];
  }
  decompressor_ = CreateDecompressor(&ReadChannel, this);
  if (!decompressor_) pass_failed_ = true;  // an unknown codec
}

int32_t CompressedStorageStream::ReadBlock32(int32_t* dst, const int32_t* ref, int32_t n) {
  if (damaged_) return kStreamDamaged;
  if (!reading_) return kStreamNoPass;
  if (!decompressor_) {
    pass_failed_ = true;
    return kCodecCorrupt;
  }
  const int32_t result = decompressor_->DecompressBlock32(dst, ref, n);
  if (result < 0) {
    pass_failed_ = true;
    return result;
  }
  return n;
}

int32_t CompressedStorageStream::ReadBlock16(uint16_t* dst, const uint16_t* ref, int32_t n) {
  if (damaged_) return kStreamDamaged;
  if (!reading_) return kStreamNoPass;
  if (!decompressor_) {
    pass_failed_ = true;
    return kCodecCorrupt;
  }
  const int32_t result = decompressor_->DecompressBlock16(dst, ref, n);
  if (result < 0) {
    pass_failed_ = true;
    return result;
  }
  return n;
}

// Damage is reported even when no read pass was open.
int32_t CompressedStorageStream::EndRead() {
  const bool failed = reading_ && pass_failed_;
  EndPass();
  return failed || damaged_ ? kStreamDamaged : 0;
}

void CompressedStorageStream::Save(BinaryWriter& writer) {
  // During a write pass the stored lengths still describe the previous contents.
  if (damaged_ || writing_) throw IOException{"river storage stream damaged"};
  for (int32_t length : channel_lengths_) {
    writer.WriteValue<int32_t>(length);
    // Load takes the second length of each pair and ignores the first.
    writer.WriteValue<int32_t>(length);
  }
  writer.WriteValue<int64_t>(buffer_.reserve_limit);
  writer.WriteValue<int64_t>(buffer_.size);
  if (buffer_.size > 0) writer.WriteBytes(buffer_.data, static_cast<size_t>(buffer_.size));
}

void CompressedStorageStream::Load(BinaryReader& reader) {
  int32_t table[2 * kChannelCount];
  reader.ReadBytes(table, sizeof table);
  const int64_t reserve_limit = reader.ReadValue<int64_t>();
  const int64_t size = reader.ReadValue<int64_t>();
  int64_t total = 0;
  for (int k = 0; k < kChannelCount; ++k) {
    const int32_t fill = table[2 * k + 1];
    if (fill < 0) ThrowCorruptData("river storage channel length");
    total += fill;
  }
  if (total != size || reserve_limit < size || reserve_limit > kStreamByteLimit)
    ThrowCorruptData("river storage stream sizes");
  // The sizes agree with each other: one beyond the data that follows is data that ends
  // inside the stream, refused as a read there would be, before anything is allocated.
  if (static_cast<uint64_t>(size) > reader.BytesLeft()) reader.ThrowAtEnd();
  // Up to here the stream is untouched. From here the lengths stay zero until the channels are
  // checked, so an exception leaves a stream without data.
  EndPass();
  std::fill(std::begin(channel_lengths_), std::end(channel_lengths_), 0);
  damaged_ = false;
  buffer_.reserve_limit = std::max(buffer_.reserve_limit, reserve_limit);
  if (!buffer_.Resize(size)) throw IOException{"out of memory"};
  if (size > 0) reader.ReadBytes(buffer_.data, static_cast<size_t>(size));

  const int32_t channel0 = table[1];
  // Channel 0 may be empty only when the whole stream is, because it starts with the codec id.
  bool framed = channel0 > 0 || size == 0;
  if (channel0 > 0 && buffer_.data[0] == kFseCodecId) {
    const uint8_t* start = buffer_.data;
    for (int k = 0; k < kChannelCount && framed; ++k) {
      const int32_t length = table[2 * k + 1];
      // The id byte precedes channel 0's first chunk and is not part of the framing.
      const int32_t skip = k == 0 ? 1 : 0;
      framed = ChunksFrameChannel(start + skip, length - skip);
      start += length;
    }
  } else if (channel0 > 0 && buffer_.data[0] > kFseCodecId) {
    framed = false;  // no such codec
  }
  if (!framed) {
    buffer_.size = 0;
    ThrowCorruptData("river storage stream channels");
  }
  for (int k = 0; k < kChannelCount; ++k) channel_lengths_[k] = table[2 * k + 1];
}

// Raises the limit up to kStreamByteLimit; a smaller value than the present one changes nothing.
void CompressedStorageStream::EnsureReserveLimit(int64_t limit) {
  buffer_.reserve_limit = std::max(buffer_.reserve_limit, std::min(limit, kStreamByteLimit));
}

}  // namespace skarvel::storage
