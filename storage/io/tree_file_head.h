// The head of a tree file: magic "QK7:", int32 version (at most 11), then
//   version 4 and later: uint8 tree flag;
//   version 8 and later: uint8 low rank, uint8 hole-card rule, 9 hand-type order bytes;
//   every version: uint64 flop, turn and river masks, double x 3 pot values,
//   double x 1326 OOP range and IP range (ComboIndex order).
// A dump file begins with "SKV:" and version 1 instead.
#pragma once

#include <array>
#include <cstdint>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "storage/io/binary_reader.h"

namespace skarvel::storage {

inline constexpr char kTreeFileMagic[4] = {'Q', 'K', '7', ':'};
inline constexpr char kDumpFileMagic[4] = {'S', 'K', 'V', ':'};
inline constexpr int32_t kNewestTreeFileVersion = 11;
inline constexpr int32_t kDumpFileVersion = 1;

struct TreeFileHead {
  bool tree_flag = false;
  uint8_t low_rank = 0;
  uint8_t must_use_hole_cards = 0;
  std::array<uint8_t, 9> hand_type_order{0, 1, 2, 3, 4, 5, 6, 7, 8};
  cards::BoardCards board;
  double pot_values[3] = {0, 0, 0};
  cards::PlayerRange ranges[2]{};  // OOP, IP, by ComboIndex
};

// Reads four bytes and tells whether they are the magic.
bool ReadMagic(BinaryReader& reader, const char (&magic)[4]);

// The fields after the version, as the reader's version lays them out (older
// versions: no tree flag, low rank 0, rule 0, identity order). Reader errors
// propagate; the values are taken as they stand.
TreeFileHead ReadTreeFileHead(BinaryReader& reader);

}  // namespace skarvel::storage
