#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage/river_layout.h"
#include "storage/river_storage.h"
#include "storage_test_util.h"

namespace skarvel::storage {
namespace {

using testing::Buffers;
using testing::LockHand;

// Two turn cards: rivers of 5 and 6 hands under the first, 3 hands under the second.
RiverLayout SmallLayout(int32_t actions) { return BuildRiverLayout(actions, {{5, 6}, {3}}); }

std::vector<float> RowOf(const RiverStorage& storage, int32_t i, int32_t j, int32_t a) {
  const float* row = storage.Row(i, j, a);
  return std::vector<float>(row, row + storage.HandCount(i, j));
}

void SetRow(RiverStorage& storage, int32_t i, int32_t j, int32_t a, const std::vector<float>& values) {
  Buffers buffer(1);
  buffer.Set(0, values);
  ASSERT_TRUE(storage.SetActionValues(i, j, a, buffer[0]));
}

// Fills the whole block with a pattern, as memory that was never zeroed.
void Scribble(RiverStorage& storage) {
  float* block = const_cast<float*>(storage.Row(0, 0, 0));
  for (int32_t k = 0; k < storage.Layout().padded_value_count; ++k) block[k] = 99.0f;
}

TEST(RiverStorage, NewStorageReadsDefaultsAndCountsTheLayout) {
  const RiverLayout layout = SmallLayout(2);
  RiverStorage storage(&layout);
  EXPECT_EQ(storage.EntryCount(-1), layout.entry_count);
  EXPECT_EQ(storage.ValueSize(), 4);
  const float defaults[2] = {0.3f, 0.7f};
  Buffers out(2);
  storage.GetStrategy(out.data(), 0, 1, defaults);  // never allocated
  EXPECT_EQ(out.Values(1), std::vector<float>(6, 0.7f));
  ASSERT_TRUE(storage.Allocate(3));
  EXPECT_EQ(storage.EntryCount(0), layout.entry_count);
  Scribble(storage);
  for (auto [i, j] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
    storage.GetStrategy(out.data(), i, j, defaults);
    EXPECT_EQ(out.Values(0), std::vector<float>(storage.HandCount(i, j), 0.3f));
  }
  EXPECT_THROW(storage.HandCount(1, 1), std::out_of_range);
  EXPECT_THROW(storage.HandCount(2, 0), std::out_of_range);
}

TEST(RiverStorage, FirstTouchZeroesOnlyTheSubtree) {
  const RiverLayout layout = SmallLayout(2);
  RiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Scribble(storage);
  SetRow(storage, 0, 1, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(RowOf(storage, 0, 0, 0), std::vector<float>(5, 0.0f));  // zeroed with its subtree
  EXPECT_EQ(RowOf(storage, 1, 0, 0), std::vector<float>(3, 99.0f));  // not touched yet
  Buffers node(1), actions(2);
  node.Set(0, {0, 0, 0});
  actions.Set(0, {16, 16, 16});
  actions.SetEmpty(1, 3);
  storage.UpdateRegrets(1, 0, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(RowOf(storage, 1, 0, 0), std::vector<float>(3, 8.0f));
  EXPECT_EQ(RowOf(storage, 1, 0, 1), std::vector<float>(3, 0.0f));
  EXPECT_EQ(RowOf(storage, 0, 1, 1), (std::vector<float>{1, 2, 3, 4, 5, 6}));  // untouched by the second
}

TEST(RiverStorage, StrategyRulesByActionCount) {
  const float defaults[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  for (int32_t actions = 1; actions <= 4; ++actions) {
    const RiverLayout layout = SmallLayout(actions);
    RiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate(0));
    // Hand 0: regrets 1, 2, 3, 4; hand 1: all 0; hand 2: tiny sum; hand 3: a
    // negative value (only from a set row) gives a quotient above 1.
    std::vector<std::vector<float>> rows(actions);
    for (int32_t a = 0; a < actions; ++a) rows[a] = {float(a + 1), 0.0f, 1e-40f, a == 0 ? 3.0f : -0.5f, 0.5f};
    for (int32_t a = 0; a < actions; ++a) SetRow(storage, 0, 0, a, rows[a]);
    Buffers out(actions);
    storage.GetStrategy(out.data(), 0, 0, defaults);
    float sum0 = 0, sum3 = 0, sum4 = 0;
    for (int32_t a = 0; a < actions; ++a) sum0 += rows[a][0], sum3 += rows[a][3], sum4 += rows[a][4];
    for (int32_t a = 0; a < actions; ++a) {
      const std::vector<float> o = out.Values(a);
      ASSERT_EQ(o.size(), 5u);
      EXPECT_FLOAT_EQ(o[0], (a + 1) / sum0);
      EXPECT_EQ(o[1], defaults[a]);
      EXPECT_EQ(o[2], defaults[a]);
      const float quotient = rows[a][3] / sum3;
      // Two and three actions: no clamp; one and four: clamped at 1.
      if (actions == 1 || actions == 4)
        EXPECT_EQ(o[3], std::min(quotient, 1.0f)) << actions;
      else
        EXPECT_EQ(o[3], quotient) << actions;
      EXPECT_FLOAT_EQ(o[4], 0.5f / sum4);
    }
    if (actions == 1) {
      EXPECT_EQ(out.Values(0)[0], 1.0f);
    }
  }
}

TEST(RiverStorage, LockedHandsKeepRegretsAndGetNoSums) {
  const RiverLayout layout = SmallLayout(2);
  RiverStorage regrets(&layout), sums(&layout);
  ASSERT_TRUE(regrets.Allocate(0));
  ASSERT_TRUE(sums.Allocate(0));
  for (RiverStorage* storage : {&regrets, &sums}) LockHand(*storage->LockRecord(1, 0), 3, 0);
  EXPECT_NE(regrets.LockRecord(0, 0), regrets.LockRecord(1, 0));
  SetRow(regrets, 1, 0, 0, {5, 5, 5});
  Buffers node(1), actions(2), strategy(2);
  node.Set(0, {1, 1, 1});
  actions.Set(0, {0, 0, 17});
  actions.Set(1, {2, 2, 2});
  strategy.Set(0, {0.5f, 0.5f, 0.5f});
  strategy.Set(1, {0.5f, 0.5f, 0.5f});
  for (int k = 0; k < 10; ++k) {
    regrets.UpdateRegrets(1, 0, node[0], actions.data(), nullptr, 1.0);
    sums.AddAverageStrategy(1, 0, strategy.data(), 2.0f);
  }
  EXPECT_EQ(RowOf(regrets, 1, 0, 0), (std::vector<float>{5, 0, 85}));  // 16^0.75 = 8 per step
  EXPECT_EQ(RowOf(regrets, 1, 0, 1), (std::vector<float>{0, 10, 10}));
  EXPECT_EQ(RowOf(sums, 1, 0, 0), (std::vector<float>{0, 10, 10}));
  sums.AddAverageStrategy(1, 0, strategy.data(), 0.0f);
  EXPECT_EQ(RowOf(sums, 1, 0, 1), (std::vector<float>{0, 10, 10}));
}

TEST(RiverStorage, SetActionValuesRefusesAnotherCount) {
  const RiverLayout layout = SmallLayout(2);
  RiverStorage storage(&layout);
  Buffers values(1);
  values.Set(0, {1, 2, 3});
  EXPECT_FALSE(storage.SetActionValues(1, 0, 0, values[0]));  // not allocated
  ASSERT_TRUE(storage.Allocate(0));
  values.Set(0, {1, 2});
  EXPECT_FALSE(storage.SetActionValues(1, 0, 0, values[0]));
  values.SetEmpty(0, 3);
  EXPECT_TRUE(storage.SetActionValues(1, 0, 1, values[0]));
  EXPECT_EQ(RowOf(storage, 1, 0, 1), (std::vector<float>{0, 0, 0}));
}

TEST(RiverStorage, LoadReadsLockRecordsThenUnpaddedRows) {
  const RiverLayout layout = SmallLayout(2);
  MemoryWriter w;
  w.WriteValue<uint32_t>(0);             // node (0, 0)
  w.WriteValue<uint32_t>(kLocked);       // node (0, 1): whole node locked
  w.WriteValue<uint32_t>(kComboLocked);  // node (1, 0): hand 2 locked
  for (int16_t v : {int16_t{3}, int16_t{2}, int16_t{2}, int16_t{1}}) w.WriteValue(v);
  float next = 1.0f;
  for (int32_t hands : {5, 6, 3})
    for (int a = 0; a < 2; ++a)
      for (int32_t h = 0; h < hands; ++h) w.WriteValue(next++);

  RiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Scribble(storage);
  MemoryReader reader(w.bytes);
  storage.Load(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(storage.LockRecord(0, 1)->flags, kLocked);
  EXPECT_EQ(storage.LockRecord(1, 0)->mask[2], 1);
  EXPECT_EQ(storage.LockRecord(1, 0)->mask[1], 0);
  EXPECT_EQ(RowOf(storage, 0, 0, 1), (std::vector<float>{6, 7, 8, 9, 10}));
  EXPECT_EQ(RowOf(storage, 1, 0, 0), (std::vector<float>{23, 24, 25}));
  // Loaded subtrees are never zeroed by a later operation.
  Buffers node(1), actions(2);
  node.Set(0, {0, 0, 0});
  actions.SetEmpty(0, 3);
  actions.SetEmpty(1, 3);
  storage.UpdateRegrets(1, 0, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(RowOf(storage, 0, 1, 0), (std::vector<float>{11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(RowOf(storage, 1, 0, 1), (std::vector<float>{26, 27, 28}));
  // River values are not part of the saved form.
  MemoryWriter saved;
  storage.Save(saved);
  EXPECT_TRUE(saved.bytes.empty());

  // A lock record whose hand count is not its board's is refused.
  MemoryWriter bad;
  bad.WriteValue<uint32_t>(kComboLocked);
  for (int16_t v : {int16_t{6}, int16_t{1}, int16_t{6}}) bad.WriteValue(v);
  RiverStorage other(&layout);
  MemoryReader bad_reader(bad.bytes);
  EXPECT_THROW(other.Load(bad_reader), IOException);
}

// Regrets and strategy sums are finite and never negative: a stored value that is NaN,
// infinite or negative is refused in whatever row and lane it stands (rows of full vector
// blocks and tails); -0, the least and the largest float load.
TEST(RiverStorage, LoadRefusesNegativeOrNonFiniteValuesInAnyRow) {
  const RiverLayout layout = BuildRiverLayout(2, {{19, 8}, {17}});
  MemoryWriter clean;
  for (int32_t c = 0; c < layout.node_count; ++c) clean.WriteValue<uint32_t>(0);
  const size_t first = clean.bytes.size();
  const int32_t count = 2 * (19 + 8 + 17);
  for (int32_t k = 0; k < count; ++k) clean.WriteValue(0.5f);
  const auto load_with = [&](int32_t k, float value) {
    std::vector<uint8_t> bytes = clean.bytes;
    std::memcpy(bytes.data() + first + sizeof(float) * k, &value, sizeof value);
    RiverStorage storage(&layout);
    MemoryReader reader(bytes);
    storage.Load(reader);
  };
  constexpr float kInf = std::numeric_limits<float>::infinity(), kLeast = std::numeric_limits<float>::denorm_min();
  for (int32_t k = 0; k < count; ++k) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1.0f, -kLeast})
      EXPECT_THROW(load_with(k, bad), IOException) << "value " << k << ": " << bad;
    for (float good : {-0.0f, kLeast, std::numeric_limits<float>::max()})
      EXPECT_NO_THROW(load_with(k, good)) << "value " << k << ": " << good;
  }
}

// Several threads start on the same fresh subtree at once (turn-rooted trees run
// the river subgames of one turn card in parallel): no write may be lost to a
// late zeroing of the subtree.
TEST(RiverStorage, ConcurrentFirstTouchLosesNoWrite) {
  constexpr int kThreads = 8;
  const RiverLayout layout = BuildRiverLayout(1, {std::vector<int32_t>(kThreads, 1000)});
  for (int round = 0; round < 20; ++round) {
    RiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate(0));
    Scribble(storage);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Buffers values(1);
        values.Set(0, std::vector<float>(1000, float(t + 1)));
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        storage.SetActionValues(0, t, 0, values[0]);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(RowOf(storage, 0, t, 0), std::vector<float>(1000, float(t + 1)));
  }
}

}  // namespace
}  // namespace skarvel::storage
