/*
 * Decodes the stored parts of 16-bit river storages: lock records, a level byte, then rows. Packed
 * rows pass one length check and a stack scratch buffer before they are decoded. A null
 * destination still consumes the row's bytes, so the reader stays aligned with what follows.
 */
#include "storage/river16_load.h"

#include <stdexcept>
#include <vector>

#include "storage/fast_pack.h"
#include "storage/io/io_exception.h"

namespace skarvel::storage {
namespace {

// Reads a row's byte length and its bytes into scratch; returns the length.
size_t ReadRowBytes(BinaryReader& reader, uint8_t* scratch, int32_t n, size_t capacity) {
  const int32_t length = reader.ReadValue<int16_t>();
  // Tested before any byte reaches scratch. The length is signed, so a stored 0xFFFF reads as -1
  // and is rejected.
  if (length < 0 || static_cast<size_t>(length) > capacity || (length == 0 && n > 0))
    ThrowCorruptData("river row length " + std::to_string(length));
  reader.ReadBytes(scratch, static_cast<size_t>(length));
  return static_cast<size_t>(length);
}

}  // namespace

void ReadLayoutLockRecords(BinaryReader& reader, const RiverLayout& layout, ComboLockRecord* locks) {
  for (int32_t c = 0; c < layout.node_count; ++c) ReadLockRecord(locks[c], reader, layout.nodes[c].hand_count);
}

void ReadStorageLevel(BinaryReader& reader, int32_t level) {
  if (reader.ReadValue<uint8_t>() > level) throw std::runtime_error("ERROR: incompatible data");
}

void ReadPackedU16Row(BinaryReader& reader, uint16_t* row, int32_t n, size_t capacity) {
  uint8_t scratch[kShortRowCapacity > kAdaptiveRowCapacity ? kShortRowCapacity : kAdaptiveRowCapacity];
  // A capacity above the scratch size is cut to it, so the length check in ReadRowBytes also
  // bounds the stack array.
  if (capacity > sizeof scratch) capacity = sizeof scratch;
  const size_t length = ReadRowBytes(reader, scratch, n, capacity);
  // The bytes are already consumed here; a discarded row has its length checked but not its code.
  if (!row) return;
  if (!DecodeFastU16(row, n, scratch, scratch + length)) ThrowCorruptData("river row code");
}

void ReadPackedU24Row(BinaryReader& reader, uint32_t* values, int32_t n, size_t capacity) {
  uint8_t scratch[kShortRowCapacity > kAdaptiveRowCapacity ? kShortRowCapacity : kAdaptiveRowCapacity];
  if (capacity > sizeof scratch) capacity = sizeof scratch;
  const size_t length = ReadRowBytes(reader, scratch, n, capacity);
  if (!values) return;
  if (!DecodeFastU24(values, n, scratch, scratch + length)) ThrowCorruptData("river row code");
}

void ReadRawU16Row(BinaryReader& reader, uint16_t* row, int32_t n) {
  if (n <= 0) return;
  if (row) {
    reader.ReadBytes(row, 2 * static_cast<size_t>(n));
    return;
  }
  // Raw rows carry no length of their own, so skipping one means reading exactly 2n bytes.
  std::vector<uint16_t> discard(n);
  reader.ReadBytes(discard.data(), 2 * static_cast<size_t>(n));
}

}  // namespace skarvel::storage
