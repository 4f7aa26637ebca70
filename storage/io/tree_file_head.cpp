/*
 * Decodes the start of a tree file strictly in stream order. reader.version must be set before
 * ReadTreeFileHead, because it decides which fields are consumed, and one field too many or too
 * few shifts all that follow.
 */
#include "storage/io/tree_file_head.h"

#include <cstring>

namespace skarvel::storage {

bool ReadMagic(BinaryReader& reader, const char (&magic)[4]) {
  char bytes[4];
  reader.ReadBytes(bytes, sizeof bytes);
  return std::memcmp(bytes, magic, sizeof bytes) == 0;
}

TreeFileHead ReadTreeFileHead(BinaryReader& reader) {
  TreeFileHead head;
  if (reader.version >= 4) head.tree_flag = reader.ReadValue<uint8_t>() != 0;
  // These are 11 bytes (1 + 1 + 9); for older versions the struct's defaults stand.
  if (reader.version >= 8) {
    head.low_rank = reader.ReadValue<uint8_t>();
    head.must_use_hole_cards = reader.ReadValue<uint8_t>();
    reader.ReadBytes(head.hand_type_order.data(), head.hand_type_order.size());
  }
  head.board.flop = reader.ReadValue<uint64_t>();
  head.board.turn = reader.ReadValue<uint64_t>();
  head.board.river = reader.ReadValue<uint64_t>();
  for (double& value : head.pot_values) value = reader.ReadValue<double>();
  for (cards::PlayerRange& range : head.ranges) reader.ReadBytes(range.data(), sizeof(double) * range.size());
  return head;
}

}  // namespace skarvel::storage
