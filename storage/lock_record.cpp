/*
 * Stores a lock mask as alternating run lengths, beginning with a run of zeros, and rebuilds it
 * from them. Writer and reader share that starting value, so no run carries its own.
 */
#include "storage/lock_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/io/io_exception.h"

namespace skarvel::storage {

void WriteLockRecord(const ComboLockRecord& record, BinaryWriter& writer) {
  writer.WriteValue(record.flags);
  // The reader expects runs exactly when kComboLocked is set, so mask and flag must agree.
  if (!record.mask) return;
  std::vector<int16_t> runs;
  uint8_t value = 0;
  int16_t length = 0;
  for (int32_t h = 0; h < record.hand_count; ++h) {
    if (record.mask[h] == value) {
      ++length;
    } else {
      // A mask that starts with 1 gets an empty first run: 1 1 0 becomes 0, 2, 1.
      runs.push_back(length);
      value ^= 1;
      length = 1;
    }
  }
  if (length > 0) runs.push_back(length);
  writer.WriteValue(static_cast<int16_t>(record.hand_count));
  writer.WriteValue(static_cast<int16_t>(runs.size()));
  writer.WriteBytes(runs.data(), runs.size() * sizeof(int16_t));
}

void CopyLockRecord(const ComboLockRecord& from, ComboLockRecord& to) {
  to.flags = from.flags;
  to.hand_count = from.hand_count;
  to.mask.reset();
  if (!from.mask) return;
  to.mask = std::make_unique<uint8_t[]>(static_cast<size_t>(from.hand_count));
  std::memcpy(to.mask.get(), from.mask.get(), static_cast<size_t>(from.hand_count));
}

void ReadLockRecord(ComboLockRecord& record, BinaryReader& reader, int32_t board_hand_count) {
  record.flags = reader.ReadValue<uint32_t>();
  if (!(record.flags & kComboLocked)) return;
  const int32_t hands = reader.ReadValue<int16_t>();
  if (hands != board_hand_count) ThrowCorruptData("lock record hand count");
  const int32_t run_count = reader.ReadValue<int16_t>();
  // A negative count is taken as no runs, which leaves the mask all zero.
  std::vector<int16_t> runs(std::max(run_count, 0));
  reader.ReadBytes(runs.data(), runs.size() * sizeof(int16_t));

  if (!record.mask || record.hand_count != hands) record.mask = std::make_unique<uint8_t[]>(hands);
  record.hand_count = hands;
  // Hands beyond the last run stay 0.
  std::memset(record.mask.get(), 0, hands);
  int32_t position = 0;
  uint8_t value = 0;
  for (int16_t length : runs) {
    if (position >= hands) break;
    // Keeps the run inside the mask: at position 3 of 5 hands, length 4 ends at 5. A negative
    // length covers nothing but still flips the value.
    const int32_t end = std::min(position + std::max<int32_t>(length, 0), hands);
    std::memset(record.mask.get() + position, value, end - position);
    position = end;
    value ^= 1;
  }
}

}  // namespace skarvel::storage
