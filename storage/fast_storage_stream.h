// The storage stream of compression level 1: blocks in the fast packed code (fast_pack.h), one
// after another in one growable buffer (16 KiB steps). Before each block the stream commits room
// for the code's worst case of that block, so an encoder never writes past the allocation.
//
// Stored form: int32 committed, int64 reserve limit, int64 size (= committed), size bytes.
#pragma once

#include <cstdint>

#include "storage/growable_buffer.h"
#include "storage/storage_stream.h"

namespace skarvel::storage {

class FastStorageStream final : public StorageStreamInterface {
 public:
  explicit FastStorageStream(int64_t reserve_limit) : buffer_(0x3FFF, reserve_limit) {}

  void BeginWrite() override;
  bool EndWrite() override;
  bool HasData() const override { return committed_ > 0 || damaged_; }
  void BeginRead() override;
  int32_t EndRead() override;
  int64_t WriteBlock32(const int32_t* src, const int32_t* ref, int32_t n) override;
  int64_t WriteBlock16(const uint16_t* src, const uint16_t* ref, int32_t n) override;
  int32_t ReadBlock32(int32_t* dst, const int32_t* ref, int32_t n) override;
  int32_t ReadBlock16(uint16_t* dst, const uint16_t* ref, int32_t n) override;
  void Save(BinaryWriter& writer) override;
  void Load(BinaryReader& reader) override;
  void EnsureReserveLimit(int64_t limit) override;
  int64_t CodedBytes() const override { return coded_end_; }
  int64_t AllocatedBytes() const override { return buffer_.allocated; }

  int64_t ReserveLimit() const { return buffer_.reserve_limit; }

 private:
  // Room for `bytes` more bytes at the position; false (the pass failed) when there is none.
  bool Commit(int64_t bytes);

  GrowableBuffer buffer_;
  int32_t committed_ = 0;  // bytes made available for coding
  int32_t position_ = 0;   // bytes written (write pass) or consumed (read pass)
  int32_t coded_end_ = 0;  // end of the blocks: reads stay below it (committed for loaded data)
  bool writing_ = false;
  bool write_failed_ = false;
  bool read_failed_ = false;
  bool damaged_ = false;
};

}  // namespace skarvel::storage
