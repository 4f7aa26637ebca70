// The lock state of a decision node on one board: whole-node lock and an optional
// per-hand mask, and its stored form in tree files:
//   uint32 flags; with COMBO_LOCKED: int16 hands, int16 R, R int16 run lengths of
//   alternating unlocked / locked hands, starting with an unlocked run.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"

namespace skarvel::storage {

inline constexpr uint32_t kLocked = 1;       // the whole node is locked on this board
inline constexpr uint32_t kComboLocked = 2;  // the per-hand mask is present

struct ComboLockRecord {
  uint32_t flags = 0;
  std::unique_ptr<uint8_t[]> mask;  // hand_count bytes, 1 = locked; null when absent
  int32_t hand_count = 0;

  const uint8_t* Mask() const { return mask.get(); }
};

void WriteLockRecord(const ComboLockRecord& record, BinaryWriter& writer);

// Makes `to` the same record as `from` (flags and mask).
void CopyLockRecord(const ComboLockRecord& from, ComboLockRecord& to);

// Reads a stored record into an existing one for a board of board_hand_count
// hands. A stored hand count other than the board's throws IOException. Hands
// that the stored runs do not cover are unlocked.
void ReadLockRecord(ComboLockRecord& record, BinaryReader& reader, int32_t board_hand_count);

}  // namespace skarvel::storage
