// The board tables section of dump files: the tree's hand lists as their sizes and
// position maps, for the root board, each turn record and each river record.
//   uint16 root hand count, int16 x 1326 root positions (-1 absent), uint8 turn
//   count T, 52 bytes card -> turn record (low byte, 0xFF none); T times: uint16
//   hand count, int16 x 1326 positions, uint8 river count R, 52 bytes card -> river
//   record; R times: uint16 hand count, int16 x 1326 positions.
// Counts are truncated to their field's width.
#pragma once

#include "cards/board_tables.h"
#include "storage/io/binary_writer.h"

namespace skarvel::storage {

// Writes the section; nothing without tables.
void WriteBoardTables(const cards::BoardTables* tables, BinaryWriter& writer);

}  // namespace skarvel::storage
