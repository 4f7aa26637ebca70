/*
 * Checks how a storage keeps one row of floats per action and one entry per hand, first for a
 * single StorageUnit, then for a TurnStorage that holds one unit per turn card. A typical case
 * allocates, fills rows with SetRows, runs one operation and compares the rows, the strategy or
 * the saved bytes with values worked out by hand. Regret updates and strategy sums write into the
 * same rows, so a case uses one or the other. Inputs are mostly picked so that the results are
 * exact floats and can be compared with ==.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage/storage_kernels.h"
#include "storage/storage_unit.h"
#include "storage/subgame_ownership.h"
#include "storage/turn_storage.h"
#include "storage_test_util.h"

namespace skarvel::storage {
namespace {

using testing::Buffers;
using testing::LockHand;

// Comparing two storages by these bytes covers flags, lock mask and values at once, which the
// round trip below relies on.
std::vector<uint8_t> SavedBytes(StorageInterface& storage) {
  MemoryWriter writer;
  storage.Save(writer);
  return writer.bytes;
}

// The outer index of rows is the action, the inner one the hand. A failed ASSERT here returns from
// this helper alone: the calling test records the failure but runs on.
void SetRows(StorageInterface& storage, int32_t i, const std::vector<std::vector<float>>& rows) {
  Buffers values(1);
  for (size_t a = 0; a < rows.size(); ++a) {
    values.Set(0, rows[a]);
    ASSERT_TRUE(storage.SetActionValues(i, -1, static_cast<int32_t>(a), values[0]));
  }
}

// The result is indexed [action][hand], and defaults needs one entry per action. Values copies the
// floats out before the Buffers destructor releases them.
std::vector<std::vector<float>> Strategy(StorageInterface& storage, int32_t i, int actions, const float* defaults) {
  Buffers out(actions);
  storage.GetStrategy(out.data(), i, -1, defaults);
  std::vector<std::vector<float>> result;
  for (int a = 0; a < actions; ++a) result.push_back(out.Values(a));
  return result;
}

TEST(StorageUnit, EntryCountAndFreshStrategy) {
  StorageUnit unit(3, 5);
  EXPECT_EQ(unit.EntryCount(-1), 0);
  const float defaults[3] = {0.5f, 0.25f, 0.25f};
  // Before Allocate every hand takes the defaults.
  EXPECT_EQ(Strategy(unit, -1, 3, defaults)[1], std::vector<float>(5, 0.25f));
  ASSERT_TRUE(unit.Allocate(0));
  // 3 actions times 5 hands; before Allocate the count was 0.
  EXPECT_EQ(unit.EntryCount(-1), 15);
  EXPECT_EQ(unit.HandCount(-1, -1), 5);
  const auto strategy = Strategy(unit, -1, 3, defaults);  // all regrets 0
  for (int a = 0; a < 3; ++a) EXPECT_EQ(strategy[a], std::vector<float>(5, defaults[a]));
}

TEST(StorageUnit, RegretMatchingDividesByTheSumAndClamps) {
  StorageUnit unit(2, 5);
  ASSERT_TRUE(unit.Allocate(0));
  // Hand 2: sum between 0 and FLT_MIN; hand 3: all zero; hand 4: a regret above the
  // sum (only from a set value: the clamp caps it at 1).
  SetRows(unit, -1, {{1.0f, 3.0f, 1e-39f, 0.0f, 2.0f}, {3.0f, 0.0f, 1e-39f, 0.0f, -1.0f}});
  const float defaults[2] = {0.9f, 0.1f};
  const auto strategy = Strategy(unit, -1, 2, defaults);
  EXPECT_EQ(strategy[0], (std::vector<float>{0.25f, 1.0f, 0.9f, 0.9f, 1.0f}));
  EXPECT_EQ(strategy[1], (std::vector<float>{0.75f, 0.0f, 0.1f, 0.1f, -1.0f}));
}

TEST(StorageUnit, RegretUpdateSkipsLockedHandsAndReadsEmptyBuffersAsZeros) {
  StorageUnit unit(2, 4);
  ASSERT_TRUE(unit.Allocate(0));
  SetRows(unit, -1, {{1.0f, 1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f, 2.0f}});
  // The lock comes after the rows are set, so hand 1 has nonzero regrets that the update must
  // leave in place.
  LockHand(*unit.LockRecord(-1, -1), 4, 1);

  Buffers node(1), actions(2);
  node.Set(0, {0.0f, 0.0f, 16.0f, 0.0f});
  // With d the action value minus the node value, these inputs have exact results under the 3/4
  // power: 16 gives 8 and 81 gives 27. A negative d keeps its sign, so -16 gives -8.
  actions.Set(0, {16.0f, 16.0f, 16.0f, 81.0f});
  actions.SetEmpty(1, 4);  // action 1 values: zeros
  unit.UpdateRegrets(-1, -1, node[0], actions.data(), nullptr, 1.0);
  // Action 0: d = 16, 16 (locked), 0, 81 -> +8, kept, +0, +27.
  EXPECT_EQ(std::vector<float>(unit.Row(0), unit.Row(0) + 4), (std::vector<float>{9.0f, 1.0f, 1.0f, 28.0f}));
  // Action 1: d = 0, (locked), -16, 0 -> 2, kept, 2 - 8 floored at 0, 2.
  EXPECT_EQ(std::vector<float>(unit.Row(1), unit.Row(1) + 4), (std::vector<float>{2.0f, 2.0f, 0.0f, 2.0f}));

  // Node values without data: d = action values.
  node.SetEmpty(0, 4);
  actions.Set(1, {1.0f, 1.0f, 1.0f, 1.0f});
  // d is now 1 for action 1, and 1 to the 3/4 is 1: hand 0 goes from 2 to 3, and hand 2 climbs
  // from its floor of 0 to 1.
  unit.UpdateRegrets(-1, -1, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(unit.Row(1)[0], 3.0f);
  EXPECT_EQ(unit.Row(1)[2], 1.0f);
  // Node values of fewer hands update only those hands.
  node.Set(0, {0.0f});
  // Hand 0 goes from 3 to 4; hand 3 lies past the end of the node buffer and keeps the 3 of the
  // previous update.
  unit.UpdateRegrets(-1, -1, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(unit.Row(1)[0], 4.0f);
  EXPECT_EQ(unit.Row(1)[3], 3.0f);
}

TEST(StorageUnit, SetActionValuesRefusesAnotherCount) {
  StorageUnit unit(2, 3);
  ASSERT_TRUE(unit.Allocate(0));
  SetRows(unit, -1, {{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}});
  Buffers values(1);
  // A count that is too small is refused as well as one that is too large, so a row is never
  // partly overwritten.
  for (int32_t count : {2, 4, 1327}) {
    values.Set(0, std::vector<float>(count, 9.0f));
    EXPECT_FALSE(unit.SetActionValues(-1, -1, 0, values[0])) << count;
  }
  // The count is right here, which leaves the action index as the cause of the refusals: with two
  // actions, 2 and -1 are both out of range.
  values.Set(0, {7.0f, 7.0f, 7.0f});
  EXPECT_FALSE(unit.SetActionValues(-1, -1, 2, values[0]));   // no such action
  EXPECT_FALSE(unit.SetActionValues(-1, -1, -1, values[0]));
  // Five refused calls have left row 0 as it was; a write would show as 9 or 7.
  EXPECT_EQ(std::vector<float>(unit.Row(0), unit.Row(0) + 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  values.SetEmpty(0, 3);  // an absent buffer stores zeros
  EXPECT_TRUE(unit.SetActionValues(-1, -1, 1, values[0]));
  EXPECT_EQ(std::vector<float>(unit.Row(1), unit.Row(1) + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(unit.EntryCount(-1), 6);
}

TEST(StorageUnit, AverageStrategyAddsWeightedUnlockedHands) {
  StorageUnit unit(2, 3);
  ASSERT_TRUE(unit.Allocate(0));
  Buffers strategies(2);
  strategies.Set(0, {0.5f, 0.25f, 1.0f});
  strategies.SetEmpty(1, 3);  // skipped
  // A weight of zero or below adds nothing; applied as it stands, -2 would have left -1 in hand 0.
  for (float w : {0.0f, -2.0f}) unit.AddAverageStrategy(-1, -1, strategies.data(), w);
  EXPECT_EQ(std::vector<float>(unit.Row(0), unit.Row(0) + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  LockHand(*unit.LockRecord(-1, -1), 3, 2);
  // 4 * 0.5 = 2 and 4 * 0.25 = 1; hand 2 would reach 4 if it were not locked.
  unit.AddAverageStrategy(-1, -1, strategies.data(), 4.0f);
  EXPECT_EQ(std::vector<float>(unit.Row(0), unit.Row(0) + 3), (std::vector<float>{2.0f, 1.0f, 0.0f}));
  EXPECT_EQ(std::vector<float>(unit.Row(1), unit.Row(1) + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  // A strategy longer than the board is refused.
  strategies.Set(0, {1.0f, 1.0f, 1.0f, 1.0f});
  // The whole call is dropped, not cut to three hands, or hand 0 would now be 3.
  unit.AddAverageStrategy(-1, -1, strategies.data(), 1.0f);
  EXPECT_EQ(unit.Row(0)[0], 2.0f);
}

TEST(StorageUnit, StoredFormIsLockRecordThenRawRows) {
  StorageUnit unit(2, 3);
  ASSERT_TRUE(unit.Allocate(0));
  SetRows(unit, -1, {{1.0f, 2.0f, 3.0f}, {0.5f, 0.0f, 4.0f}});
  std::vector<uint8_t> expected = {0, 0, 0, 0};  // flags word, no mask
  // Row 0 comes first with its hands in order, then row 1. The bytes are copied as they lie in
  // memory, so the stored floats are expected in the machine's own byte order.
  for (float x : {1.0f, 2.0f, 3.0f, 0.5f, 0.0f, 4.0f}) {
    uint8_t bytes[4];
    std::memcpy(bytes, &x, 4);
    expected.insert(expected.end(), bytes, bytes + 4);
  }
  EXPECT_EQ(SavedBytes(unit), expected);

  // With a mask the record grows by its runs; the copy reads back everything.
  LockHand(*unit.LockRecord(-1, -1), 3, 1, kLocked);
  const std::vector<uint8_t> bytes = SavedBytes(unit);
  // With no mask the stored form names neither actions nor hands, so the reading unit has to be
  // built with the same shape.
  StorageUnit copy(2, 3);
  ASSERT_TRUE(copy.Allocate(0));
  MemoryReader reader(bytes);
  copy.Load(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(SavedBytes(copy), bytes);
  EXPECT_EQ(copy.LockRecord(-1, -1)->flags, kComboLocked | kLocked);
  EXPECT_EQ(copy.Row(1)[2], 4.0f);
}

TEST(StorageUnit, LoadRefusesForeignLockRecordsAndShortData) {
  StorageUnit unit(1, 4);
  ASSERT_TRUE(unit.Allocate(0));
  {
    MemoryWriter w;  // a lock record of 3 hands on a board of 4
    w.WriteValue<uint32_t>(kComboLocked);
    w.WriteValue<int16_t>(3);
    w.WriteValue<int16_t>(1);
    w.WriteValue<int16_t>(3);
    // All four values follow, so the refusal comes from the record's hand count and not from data
    // running out.
    for (int h = 0; h < 4; ++h) w.WriteValue<float>(1.0f);
    MemoryReader reader(w.bytes);
    EXPECT_THROW(unit.Load(reader), IOException);
  }
  {
    MemoryWriter w;  // values cut short
    w.WriteValue<uint32_t>(0);
    for (int h = 0; h < 3; ++h) w.WriteValue<float>(1.0f);
    MemoryReader reader(w.bytes);
    EXPECT_THROW(unit.Load(reader), IOException);
  }
}

// Regrets and strategy sums are finite and never negative: a stored value that is NaN,
// infinite or negative is refused in whatever row and lane it stands; -0, the least and
// the largest float load.
TEST(StorageUnit, LoadRefusesNegativeOrNonFiniteValuesInAnyRow) {
  constexpr int32_t kActions = 3, kHands = 19;  // rows of two vector blocks and a tail
  MemoryWriter clean;
  clean.WriteValue<uint32_t>(0);
  const size_t first = clean.bytes.size();
  for (int32_t k = 0; k < kActions * kHands; ++k) clean.WriteValue(0.5f);
  // Each call changes one value in a fresh copy of the good bytes, so a refusal can be put down to
  // that value alone. The unit is loaded without a call to Allocate.
  const auto load_with = [&](int32_t k, float value) {
    std::vector<uint8_t> bytes = clean.bytes;
    std::memcpy(bytes.data() + first + sizeof(float) * k, &value, sizeof value);
    StorageUnit unit(kActions, kHands);
    MemoryReader reader(bytes);
    unit.Load(reader);
  };
  // These sit on the edges of the check. -kLeast is the negative value nearest zero and would slip
  // through if subnormals were flushed; -0 has its sign bit set yet is not below zero, so a test
  // of the sign bit alone would wrongly refuse it.
  constexpr float kInf = std::numeric_limits<float>::infinity(), kLeast = std::numeric_limits<float>::denorm_min();
  for (int32_t k = 0; k < kActions * kHands; ++k) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1.0f, -kLeast})
      EXPECT_THROW(load_with(k, bad), IOException) << "value " << k << ": " << bad;
    for (float good : {-0.0f, kLeast, std::numeric_limits<float>::max()})
      EXPECT_NO_THROW(load_with(k, good)) << "value " << k << ": " << good;
  }
}

TEST(TurnStorage, ForwardsToTheUnitOfEachTurnCard) {
  // Two actions and three turn cards with 3, 2 and 4 hands; the first index of the calls below
  // picks the unit.
  TurnStorage turn(2, {3, 2, 4});
  EXPECT_EQ(turn.EntryCount(-1), 0);
  ASSERT_TRUE(turn.Allocate(7));
  EXPECT_EQ(turn.EntryCount(-1), 2 * (3 + 2 + 4));
  EXPECT_EQ(turn.HandCount(1, -1), 2);
  EXPECT_EQ(turn.HandCount(2, 5), 4);
  EXPECT_THROW(turn.HandCount(3, -1), std::out_of_range);
  SetRows(turn, 1, {{1.0f, 0.0f}, {3.0f, 0.0f}});
  const float defaults[2] = {0.5f, 0.5f};
  // Hand 0 has regrets 1 and 3, hence 3 / 4 = 0.75; hand 1 sums to 0 and takes the default.
  EXPECT_EQ(Strategy(turn, 1, 2, defaults)[1], (std::vector<float>{0.75f, 0.5f}));
  // Turn card 0 was not written, so its three hands still take the defaults.
  EXPECT_EQ(Strategy(turn, 0, 2, defaults)[1], (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_NE(turn.LockRecord(0, -1), turn.LockRecord(1, -1));

  Buffers strategies(2);
  strategies.Set(0, {1.0f, 1.0f});
  strategies.Set(1, {1.0f, 1.0f});
  turn.AddAverageStrategy(1, -1, strategies.data(), 0.0f);
  turn.AddAverageStrategy(1, -1, strategies.data(), -1.0f);
  // Checked before the positive weight is added, since the calls with weights 0 and -1 must leave
  // the sum at 0.
  EXPECT_EQ(turn.Unit(1).Row(0)[1], 0.0f);
  turn.AddAverageStrategy(1, -1, strategies.data(), 2.0f);
  EXPECT_EQ(turn.Unit(1).Row(0)[1], 2.0f);
}

TEST(TurnStorage, SavedFormIsTheUnitsInTurnOrder) {
  TurnStorage turn(1, {2, 3});
  ASSERT_TRUE(turn.Allocate(0));
  SetRows(turn, 0, {{1.0f, 2.0f}});
  SetRows(turn, 1, {{3.0f, 4.0f, 5.0f}});
  const std::vector<uint8_t> bytes = SavedBytes(turn);
  // Each unit writes its 4-byte flags word and then its floats: 2 hands take 8 bytes, 3 hands take
  // 12.
  ASSERT_EQ(bytes.size(), 4 + 8 + 4 + 12u);
  float second_unit_first;
  // Offset 16 skips the first unit (4 + 8) and the flags word of the second.
  std::memcpy(&second_unit_first, bytes.data() + 16, 4);
  EXPECT_EQ(second_unit_first, 3.0f);

  TurnStorage copy(1, {2, 3});
  ASSERT_TRUE(copy.Allocate(0));
  MemoryReader reader(bytes);
  copy.Load(reader);
  EXPECT_EQ(std::vector<float>(copy.Unit(1).Row(0), copy.Unit(1).Row(0) + 3), (std::vector<float>{3.0f, 4.0f, 5.0f}));
  EXPECT_EQ(copy.Unit(0).Row(0)[1], 2.0f);
}

// Worker 1 owns the odd turn cards of node 9, worker 0 nothing.
class OddTurnsToWorkerOne final : public SubgameOwnership {
 public:
  // This process answers as worker 1, so the turn cards local to it are the odd ones of node 9.
  bool IsLocal(int32_t node, int32_t turn) const override { return WorkerOwns(1, node, turn); }
  bool WorkerOwns(int32_t worker, int32_t node, int32_t turn) const override {
    return worker == 1 && node == 9 && turn % 2 == 1;
  }
};

TEST(TurnStorage, TransferCarriesOnlyTheWorkersTurnCards) {
  TurnStorage turn(2, {1, 2, 3});
  ASSERT_TRUE(turn.Allocate(9));
  SetRows(turn, 0, {{1.0f}, {2.0f}});
  SetRows(turn, 1, {{3.0f, 4.0f}, {5.0f, 6.0f}});
  SetRows(turn, 2, {{7.0f, 8.0f, 9.0f}, {10.0f, 11.0f, 12.0f}});

  // Without a deal this process owns everything.
  MemoryWriter all;
  turn.WriteTransfer(all, 0, 9);
  // 2 actions times 1 + 2 + 3 hands make 12 floats. A transfer carries bare values, without the
  // flags words that Save writes.
  EXPECT_EQ(all.bytes.size(), 4u * 12);

  const OddTurnsToWorkerOne deal;
  TurnStorage dealt(2, {1, 2, 3}, &deal);
  ASSERT_TRUE(dealt.Allocate(9));
  // Turn cards 0 and 2 are set too, although the deal gives them to no worker; their values would
  // lengthen the transfer if it did not filter by owner.
  SetRows(dealt, 0, {{1.0f}, {2.0f}});
  SetRows(dealt, 1, {{3.0f, 4.0f}, {5.0f, 6.0f}});
  SetRows(dealt, 2, {{7.0f, 8.0f, 9.0f}, {10.0f, 11.0f, 12.0f}});
  MemoryWriter mine, none;
  dealt.WriteTransfer(mine, 1, 9);
  dealt.WriteTransfer(none, 0, 9);
  EXPECT_TRUE(none.bytes.empty());
  // Turn card 1 alone qualifies: 2 actions times 2 hands, row by row.
  ASSERT_EQ(mine.bytes.size(), 4u * 4);
  std::vector<float> values(4);
  std::memcpy(values.data(), mine.bytes.data(), 16);
  EXPECT_EQ(values, (std::vector<float>{3.0f, 4.0f, 5.0f, 6.0f}));

  TurnStorage master(2, {1, 2, 3}, &deal);
  ASSERT_TRUE(master.Allocate(9));
  MemoryReader reader(mine.bytes);
  // The bytes do not say which turn card they belong to. The reader works that out from the deal,
  // so worker, node and deal must match those used for writing.
  master.ReadTransfer(reader, 1, 9);
  EXPECT_EQ(master.Unit(1).Row(1)[1], 6.0f);
  // Turn card 2 is not worker 1's, so reading leaves its zeros alone.
  EXPECT_EQ(master.Unit(2).Row(0)[0], 0.0f);
  EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace
}  // namespace skarvel::storage
