/*
 * Appends coded blocks to one buffer in a write pass and decodes them in order in a read pass,
 * with position_ as the cursor of both. BeginWrite starts a pass, and EndWrite fixes where reading
 * must stop. A failed write refuses the rest of the pass, and EndWrite turns it into damage that
 * reads and Save refuse. The reader must ask for the same block kinds and lengths in the order
 * they were written, since no block records them.
 */
#include "storage/fast_storage_stream.h"

#include <algorithm>
#include <cstring>

#include "storage/fast_pack.h"
#include "storage/io/io_exception.h"

namespace skarvel::storage {

void FastStorageStream::BeginWrite() {
  buffer_.size = 0;
  buffer_.rounded_size = 0;
  committed_ = 0;
  position_ = 0;
  coded_end_ = 0;
  writing_ = true;
  write_failed_ = false;
}

bool FastStorageStream::Commit(int64_t bytes) {
  if (position_ + bytes <= committed_) return true;
  // Room grows from committed_, not from position_. With 32 words per block, the first commits 129
  // bytes; if it codes to 33, the second needs 33 + 129 = 162 > 129 and committed_ becomes 258.
  const int64_t committed = int64_t{committed_} + bytes;
  if (committed > kStreamByteLimit || !buffer_.Resize(committed)) return false;
  committed_ = static_cast<int32_t>(committed);
  return true;
}

int64_t FastStorageStream::WriteBlock32(const int32_t* src, const int32_t*, int32_t n) {
  if (!writing_) return kStreamNoPass;
  if (write_failed_) return kStreamFull;
  if (n <= 0) return 0;
  if (!Commit(FastWordsMaxBytes(n))) {
    write_failed_ = true;
    return kStreamFull;
  }
  uint8_t* end = EncodeFastFloats(buffer_.data + position_, src, n);
  position_ = static_cast<int32_t>(end - buffer_.data);
  // The result counts the bytes of the plain values, not of the code: 32 words give 128 however
  // small they pack. Reads return coded bytes instead.
  return 4 * int64_t{n};
}

int64_t FastStorageStream::WriteBlock16(const uint16_t* src, const uint16_t*, int32_t n) {
  if (!writing_) return kStreamNoPass;
  if (write_failed_) return kStreamFull;
  if (n <= 0) return 0;
  if (!Commit(FastU16MaxBytes(n))) {
    write_failed_ = true;
    return kStreamFull;
  }
  uint8_t* end = EncodeFastU16(buffer_.data + position_, src, n);
  position_ = static_cast<int32_t>(end - buffer_.data);
  return 2 * int64_t{n};
}

bool FastStorageStream::EndWrite() {
  // Without an open pass, this repeats the outcome already held.
  if (!writing_) return !damaged_;
  writing_ = false;
  damaged_ = write_failed_;
  coded_end_ = damaged_ ? 0 : position_;
  // The committed room past the code holds no block; zeros keep the stored bytes defined.
  if (!damaged_ && committed_ > position_) std::memset(buffer_.data + position_, 0, committed_ - position_);
  return !damaged_;
}

void FastStorageStream::BeginRead() {
  writing_ = false;
  position_ = 0;
  read_failed_ = false;
}

int32_t FastStorageStream::ReadBlock32(int32_t* dst, const int32_t*, int32_t n) {
  if (damaged_) return kStreamDamaged;
  if (n <= 0) return 0;
  const uint8_t* start = buffer_.data + position_;
  const uint8_t* end = DecodeFastFloats(dst, n, start, buffer_.data + coded_end_);
  // On failure position_ stays at the block's start, and read_failed_ makes EndRead report damage
  // until the next BeginRead.
  if (end == nullptr) {
    read_failed_ = true;
    return kStreamDamaged;
  }
  position_ = static_cast<int32_t>(end - buffer_.data);
  return static_cast<int32_t>(end - start);
}

int32_t FastStorageStream::ReadBlock16(uint16_t* dst, const uint16_t*, int32_t n) {
  if (damaged_) return kStreamDamaged;
  if (n <= 0) return 0;
  const uint8_t* start = buffer_.data + position_;
  const uint8_t* end = DecodeFastU16(dst, n, start, buffer_.data + coded_end_);
  if (end == nullptr) {
    read_failed_ = true;
    return kStreamDamaged;
  }
  position_ = static_cast<int32_t>(end - buffer_.data);
  return static_cast<int32_t>(end - start);
}

int32_t FastStorageStream::EndRead() { return read_failed_ || damaged_ ? kStreamDamaged : position_; }

void FastStorageStream::Save(BinaryWriter& writer) {
  if (damaged_ || writing_) throw IOException{"river storage stream damaged"};
  // The committed size is stored, not the coded end, so the zeroed tail is saved too.
  writer.WriteValue<int32_t>(committed_);
  writer.WriteValue<int64_t>(buffer_.reserve_limit);
  writer.WriteValue<int64_t>(committed_);
  if (committed_ > 0) writer.WriteBytes(buffer_.data, static_cast<size_t>(committed_));
}

void FastStorageStream::Load(BinaryReader& reader) {
  const int32_t committed = reader.ReadValue<int32_t>();
  const int64_t reserve_limit = reader.ReadValue<int64_t>();
  const int64_t size = reader.ReadValue<int64_t>();
  if (committed < 0 || size != committed || reserve_limit < size || reserve_limit > kStreamByteLimit)
    ThrowCorruptData("river storage stream sizes");
  // The sizes agree with each other: one beyond the data that follows is data that ends
  // inside the stream, refused as a read there would be, before anything is allocated.
  if (static_cast<uint64_t>(size) > reader.BytesLeft()) reader.ThrowAtEnd();
  writing_ = false;
  damaged_ = false;
  // committed_ stays 0 until all bytes are in, so HasData is false if the resize or the read
  // throws.
  committed_ = 0;
  position_ = 0;
  buffer_.reserve_limit = std::max(buffer_.reserve_limit, reserve_limit);
  if (!buffer_.Resize(size)) throw IOException{"out of memory"};
  if (size > 0) reader.ReadBytes(buffer_.data, static_cast<size_t>(size));
  committed_ = committed;
  // The stored form does not tell where the code ends, so reads are bounded by the whole committed
  // size.
  coded_end_ = committed;
}

void FastStorageStream::EnsureReserveLimit(int64_t limit) {
  // The limit is only ever raised, and the request is capped at kStreamByteLimit first.
  buffer_.reserve_limit = std::max(buffer_.reserve_limit, std::min(limit, kStreamByteLimit));
}

}  // namespace skarvel::storage
