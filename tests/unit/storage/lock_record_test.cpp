/*
 * Checks the byte form of a lock record: four bytes of flags and, when a mask is stored, a 16-bit
 * hand count, a 16-bit run count and the 16-bit run lengths. Runs alternate between unlocked and
 * locked hands, starting with unlocked. Writing is compared with exact little-endian bytes, while
 * reading gets both written and handmade bytes, together with the board's hand count, which the
 * stored one must equal.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage/lock_record.h"

namespace skarvel::storage {
namespace {

// The mask has one byte per hand, 1 for locked. An empty mask still gives a non-null pointer, so
// it differs from a record that has no mask.
ComboLockRecord RecordWithMask(uint32_t flags, const std::vector<uint8_t>& mask) {
  ComboLockRecord record;
  record.flags = flags;
  record.hand_count = static_cast<int32_t>(mask.size());
  record.mask = std::make_unique<uint8_t[]>(mask.size());
  std::copy(mask.begin(), mask.end(), record.mask.get());
  return record;
}

std::vector<uint8_t> Written(const ComboLockRecord& record) {
  MemoryWriter writer;
  WriteLockRecord(record, writer);
  return writer.bytes;
}

TEST(LockRecord, StoredFormExamples) {
  using Bytes = std::vector<uint8_t>;
  // Six hands in three runs: 2 unlocked, 3 locked, 1 unlocked.
  EXPECT_EQ(Written(RecordWithMask(2, {0, 0, 1, 1, 1, 0})),
            (Bytes{2, 0, 0, 0, 6, 0, 3, 0, 2, 0, 3, 0, 1, 0}));
  // The first hand is locked, so a run of 0 unlocked hands comes first, then 2 and 1.
  EXPECT_EQ(Written(RecordWithMask(2, {1, 1, 0})), (Bytes{2, 0, 0, 0, 3, 0, 3, 0, 0, 0, 2, 0, 1, 0}));
  ComboLockRecord locked;
  locked.flags = kLocked;
  EXPECT_EQ(Written(locked), (Bytes{1, 0, 0, 0}));
  ComboLockRecord plain;
  EXPECT_EQ(Written(plain), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Written(RecordWithMask(2, {0, 0, 0, 0})), (Bytes{2, 0, 0, 0, 4, 0, 1, 0, 4, 0}));
  EXPECT_EQ(Written(RecordWithMask(2, {1, 1, 1, 1})), (Bytes{2, 0, 0, 0, 4, 0, 2, 0, 0, 0, 4, 0}));
  // No hands give no runs, but both counts are still written.
  EXPECT_EQ(Written(RecordWithMask(2, {})), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LockRecord, RandomMasksRoundTrip) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = static_cast<int>(random() % 1327);
    std::vector<uint8_t> mask(n);
    // Each hand is locked with a chance of density in 4, so 0 yields masks without any locked hand
    // and 3 yields long locked runs.
    const unsigned density = random() % 4;
    for (auto& byte : mask) byte = (random() % 4) < density;
    // Value 2 makes the mask part of the record; the other bits vary or are extra and must come
    // back unchanged.
    const ComboLockRecord record = RecordWithMask(2 | (random() % 2) | 0x100, mask);
    const std::vector<uint8_t> bytes = Written(record);
    ComboLockRecord read;
    MemoryReader reader(bytes);
    ReadLockRecord(read, reader, n);
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(read.flags, record.flags);
    ASSERT_EQ(read.hand_count, n);
    // Needed before the comparison below dereferences the mask, and it holds for n = 0 too.
    ASSERT_NE(read.mask, nullptr);
    EXPECT_TRUE(std::equal(mask.begin(), mask.end(), read.mask.get())) << "trial " << trial;
  }
}

TEST(LockRecord, RecordWithoutMaskReadsFourBytesAndKeepsTheRest) {
  // The fifth byte belongs to whatever follows the record, and reading it would shift everything
  // after.
  const std::vector<uint8_t> bytes = {1, 0, 0, 0, 0xEE};
  ComboLockRecord record;
  MemoryReader reader(bytes);
  ReadLockRecord(record, reader, 10);
  EXPECT_EQ(record.flags, kLocked);
  EXPECT_EQ(record.mask, nullptr);
  EXPECT_EQ(reader.Remaining(), 1u);
}

TEST(LockRecord, RefusesAHandCountOtherThanTheBoards) {
  for (int16_t stored : {int16_t{5}, int16_t{7}, int16_t{-1}, int16_t{-32768}}) {
    MemoryWriter w;
    w.WriteValue<uint32_t>(kComboLocked);
    w.WriteValue<int16_t>(stored);
    w.WriteValue<int16_t>(1);
    // The single run covers the stored count, so for 5 and 7 the record agrees with itself and
    // only the board's 6 contradicts it.
    w.WriteValue<int16_t>(stored);
    ComboLockRecord record;
    MemoryReader reader(w.bytes);
    EXPECT_THROW(ReadLockRecord(record, reader, 6), IOException) << stored;
    // The count is refused before any mask is put into the record.
    EXPECT_EQ(record.mask, nullptr);
  }
}

TEST(LockRecord, ShortOrOddRunsLeaveUncoveredHandsUnlocked) {
  // Runs 1, 2 over 6 hands: hand 0 unlocked, 1..2 locked, 3..5 uncovered.
  // A negative run sets nothing; a run past the end stops at the hand count.
  const std::vector<std::pair<std::vector<int16_t>, std::vector<uint8_t>>> table = {
      {{1, 2}, {0, 1, 1, 0, 0, 0}},
      {{0, 9}, {1, 1, 1, 1, 1, 1}},
      {{2, -4, 1}, {0, 0, 0, 0, 0, 0}},
      {{}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [runs, expected] : table) {
    MemoryWriter w;
    w.WriteValue<uint32_t>(kComboLocked);
    w.WriteValue<int16_t>(6);
    w.WriteValue<int16_t>(static_cast<int16_t>(runs.size()));
    for (int16_t run : runs) w.WriteValue(run);
    // Starting from all ones proves that the reader clears a mask it reuses; otherwise uncovered
    // hands would stay locked.
    ComboLockRecord record = RecordWithMask(kComboLocked, {1, 1, 1, 1, 1, 1});  // reused mask
    MemoryReader reader(w.bytes);
    ReadLockRecord(record, reader, 6);
    EXPECT_EQ(std::vector<uint8_t>(record.mask.get(), record.mask.get() + 6), expected);
    // Runs that set nothing or reach past the last hand are still consumed, so the next record
    // starts at the right byte.
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

TEST(LockRecord, ExistingShorterMaskIsReplacedBySizedOne) {
  const std::vector<uint8_t> bytes = Written(RecordWithMask(2, {0, 1, 0, 1, 0, 1, 1, 1}));
  // Two bytes cannot hold the 8 hands being read, so keeping this mask would write past its end.
  ComboLockRecord record = RecordWithMask(2, {1, 1});
  MemoryReader reader(bytes);
  ReadLockRecord(record, reader, 8);
  EXPECT_EQ(record.hand_count, 8);
  EXPECT_EQ(std::vector<uint8_t>(record.mask.get(), record.mask.get() + 8),
            (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 1, 1}));
}

}  // namespace
}  // namespace skarvel::storage
