// Reading the stored forms of the 16-bit river storages from tree files. Every length read from
// a file is checked: malformed data throws IOException (corrupt data), a stored level newer than
// the storage's throws std::runtime_error("ERROR: incompatible data").
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/io/binary_reader.h"
#include "storage/lock_record.h"
#include "storage/river_layout.h"

namespace skarvel::storage {

// Largest coded row the storages accept: their read scratch.
inline constexpr size_t kShortRowCapacity = 4104;   // ShortRiverStorage, RiverStorage16
inline constexpr size_t kAdaptiveRowCapacity = 4096;  // AdaptiveRiverStorage

// The lock record of every layout node, in node order.
void ReadLayoutLockRecords(BinaryReader& reader, const RiverLayout& layout, ComboLockRecord* locks);

// Reads the level byte and refuses data of a level above the storage's.
void ReadStorageLevel(BinaryReader& reader, int32_t level);

// One stored row: int16 byte length L (0 only for a row without values, at most capacity), then
// L bytes of the 16-bit packed code of n values, decoded into row; a null row reads and discards.
void ReadPackedU16Row(BinaryReader& reader, uint16_t* row, int32_t n, size_t capacity);

// The same in the 24-bit variant, decoded into n 32-bit values.
void ReadPackedU24Row(BinaryReader& reader, uint32_t* values, int32_t n, size_t capacity);

// n raw little-endian u16 values (files of version 3 and earlier); a null row reads and discards.
void ReadRawU16Row(BinaryReader& reader, uint16_t* row, int32_t n);

}  // namespace skarvel::storage
