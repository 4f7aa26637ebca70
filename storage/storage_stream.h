// The coded byte stream of one river subtree of a compressed river storage: written in one pass
// (BeginWrite .. EndWrite), read back in passes of the same block order (BeginRead .. EndRead),
// saved into and loaded from tree files. The stream records no block boundaries: a reader issues
// exactly the writer's sequence of block sizes, widths and references.
//
// Nothing here ends the process. A write pass that cannot store its bytes (the reserve limit, the
// 2 GiB limit of int32 byte counts, a failed allocation) fails: EndWrite returns false and the
// stream is damaged, so that every later read fails too, until a write pass succeeds. Reads are
// bounded by the stored bytes and return a negative code for malformed or missing data.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"

namespace skarvel::storage {

// Results of the streams beyond the codec errors (block_codec.h).
inline constexpr int32_t kStreamDamaged = -10;  // an earlier write pass failed
inline constexpr int32_t kStreamFull = -11;     // the bytes do not fit the stream's limits
inline constexpr int32_t kStreamNoPass = -12;   // a block outside a pass of its kind

// Most bytes one stream may hold: its byte counts are int32.
inline constexpr int64_t kStreamByteLimit = 0x7FFFFFFF;

// What the open of a coded subtree throws when its data does not decode, or decodes to
// values its storage never holds (apart from a failed allocation, a plain runtime_error).
class DamagedStreamError : public std::runtime_error {
 public:
  DamagedStreamError() : std::runtime_error("river storage data damaged") {}
};

class StorageStreamInterface {
 public:
  virtual ~StorageStreamInterface() = default;

  // Discards the contents and starts a write pass (a pass left unended is dropped).
  virtual void BeginWrite() = 0;
  // Completes the write pass; false when it failed (the stream is then damaged).
  virtual bool EndWrite() = 0;
  // Whether the stream holds coded data (a damaged stream counts as holding data).
  virtual bool HasData() const = 0;
  // Starts a read pass at the first block (a pass left unended is dropped).
  virtual void BeginRead() = 0;
  // Completes the read pass: the bytes consumed (fast stream) or 0; negative when a read failed.
  virtual int32_t EndRead() = 0;
  // Appends a block of n values; ref, when given, is an earlier block of at least n values that
  // the reader will pass too. 4n (2n) or a negative code.
  virtual int64_t WriteBlock32(const int32_t* src, const int32_t* ref, int32_t n) = 0;
  virtual int64_t WriteBlock16(const uint16_t* src, const uint16_t* ref, int32_t n) = 0;
  // Decodes the next block into dst: a non-negative count or a negative code.
  virtual int32_t ReadBlock32(int32_t* dst, const int32_t* ref, int32_t n) = 0;
  virtual int32_t ReadBlock16(uint16_t* dst, const uint16_t* ref, int32_t n) = 0;
  // The stored form; Save throws IOException for a damaged stream, Load for malformed data.
  virtual void Save(BinaryWriter& writer) = 0;
  virtual void Load(BinaryReader& reader) = 0;

  // Raises the reserve limit to at least limit (up to kStreamByteLimit); never lowers it.
  virtual void EnsureReserveLimit(int64_t limit) = 0;
  // Bytes of coded data, and bytes the stream has allocated.
  virtual int64_t CodedBytes() const = 0;
  virtual int64_t AllocatedBytes() const = 0;
};

}  // namespace skarvel::storage
