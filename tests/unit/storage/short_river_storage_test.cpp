/*
 * Exercises the 16-bit river store that holds regrets per hand and action, with a scale for each
 * node. Tests allocate a store, change rows through SetActionValues, UpdateRegrets or
 * UpdateRegretsFused, and read them raw through Row or as strategies through GetStrategy. The
 * fused update works out the node values itself and returns false when it cannot handle a node,
 * after which the caller uses the plain update. Settings reach the store through the shared
 * atomics below, so a test steers it by assigning to them. The last part builds byte streams for
 * Load.
 */
#include "storage/short_river_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "storage/fast_pack.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage/river16_settings.h"
#include "storage_test_util.h"

namespace skarvel::storage {
namespace {

using testing::Buffers;
using testing::LockHand;

// BindRiver16Settings takes the addresses of these five, and tests assign to them later to change
// how a store behaves. They therefore have to outlive every test, which namespace scope
// guarantees.
std::atomic<int> iteration{1};
std::atomic<bool> adaptive{false};
std::atomic<double> precision{0.0};
std::atomic<int> prefetch{2};
std::atomic<int> numa{0};

class ShortRiverStorageTest : public ::testing::Test {
 protected:
  // The atomics are shared by all tests here, so each test starts by putting back the values that
  // an earlier one may have changed.
  void SetUp() override {
    BindRiver16Settings({&iteration, &adaptive, &precision, &prefetch, &numa});
    iteration = 1;
    adaptive = false;
    precision = 0.0;
    prefetch = 2;
    numa = 0;
  }
  void TearDown() override {
    numa = 0;
  }
  // Four turn cards; the third has no river boards.
  RiverLayout layout2 = BuildRiverLayout(2, {{5, 9}, {13}, {}, {3, 40}});
  RiverLayout layout3 = BuildRiverLayout(3, {{21}, {6, 17}});
};

// One entry per action, enough for the largest node used here. With two actions only the first
// entry counts: the second frequency is 1 - 0.25 = 0.75, not the 0.25 listed.
const float kDefaults[5] = {0.25f, 0.25f, 0.2f, 0.15f, 0.15f};

std::vector<float> Range(int n, float start, float step) {
  std::vector<float> v(n);
  for (int k = 0; k < n; ++k) v[k] = start + step * k;
  return v;
}

// Row returns null for a subtree without a buffer, so this helper is only for subtrees the store
// holds; tests of the others compare Row with nullptr directly.
std::vector<uint16_t> RowValues(ShortRiverStorage& storage, int i, int j, int a) {
  const uint16_t* row = storage.Row(i, j, a);
  return std::vector<uint16_t>(row, row + storage.HandCount(i, j));
}

TEST_F(ShortRiverStorageTest, FreshStorageGivesDefaults) {
  ShortRiverStorage storage(&layout2);
  EXPECT_EQ(storage.EntryCount(-1), layout2.entry_count);
  ASSERT_TRUE(storage.Allocate(0));
  for (auto [i, j] : {std::pair{0, 0}, {0, 1}, {1, 0}, {3, 1}}) {
    Buffers out(2);
    storage.GetStrategy(out.data(), i, j, kDefaults);
    EXPECT_EQ(out.Values(0), std::vector<float>(storage.HandCount(i, j), 0.25f));
    EXPECT_EQ(out.Values(1), std::vector<float>(storage.HandCount(i, j), 0.75f));  // the complement
  }
}

TEST_F(ShortRiverStorageTest, SetActionValuesAndRegretMatching) {
  ShortRiverStorage storage(&layout2);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers values(2);
  // Values are stored without a factor and lose their fraction: 999.7 becomes 999. The strategy
  // below is then 999 / (999 + 333) = 0.75.
  values.Set(0, std::vector<float>(9, 999.7f));
  values.Set(1, std::vector<float>(9, 333.0f));
  ASSERT_TRUE(storage.SetActionValues(0, 1, 0, values[0]));
  ASSERT_TRUE(storage.SetActionValues(0, 1, 1, values[1]));
  EXPECT_EQ(RowValues(storage, 0, 1, 0), std::vector<uint16_t>(9, 999));
  EXPECT_FALSE(storage.SetActionValues(0, 0, 0, values[0]));  // 9 values for a board of 5 hands
  EXPECT_FALSE(storage.SetActionValues(0, 1, 2, values[0]));  // no action 2
  Buffers out(2);
  storage.GetStrategy(out.data(), 0, 1, kDefaults);
  EXPECT_FLOAT_EQ(out.Values(0)[4], 0.75f);
  EXPECT_FLOAT_EQ(out.Values(1)[4], 0.25f);
  // The neighbouring board is untouched.
  EXPECT_EQ(RowValues(storage, 0, 0, 1), std::vector<uint16_t>(5, 0));
}

TEST_F(ShortRiverStorageTest, GenericActionCounts) {
  // The fixture's layouts have 2 and 3 actions; 1 and 5 cover counts outside those.
  for (int actions : {1, 5}) {
    RiverLayout layout = BuildRiverLayout(actions, {{7}});
    ShortRiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate(0));
    Buffers values(1);
    for (int a = 0; a < actions; ++a) {
      // Hands 0 to 5 get the same value for every action: hand 0 has no regret and falls back to
      // the defaults, hand 3 splits evenly. Hand 6 gets the action's index, so with 5 actions its
      // frequency is a / 10.
      values.Set(0, {0, 1, 2, 3, 4, 5, static_cast<float>(a)});
      ASSERT_TRUE(storage.SetActionValues(0, 0, a, values[0]));
    }
    Buffers out(actions);
    storage.GetStrategy(out.data(), 0, 0, kDefaults);
    for (int a = 0; a < actions; ++a) {
      EXPECT_EQ(out.Values(a)[0], kDefaults[a]);  // no regrets
      EXPECT_FLOAT_EQ(out.Values(a)[3], 1.0f / actions);
      const float total = actions * (actions - 1) / 2.0f;
      // A single action leaves hand 6 with a total of 0, and the expected quotient would be 0 / 0.
      if (actions > 1) {
        EXPECT_FLOAT_EQ(out.Values(a)[6], a / total);
      }
    }
  }
}

TEST_F(ShortRiverStorageTest, UpdateScaleAndRescaling) {
  ShortRiverStorage storage(&layout2);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers node(1), actions(2);
  node.Set(0, std::vector<float>(5, 0.0f));
  actions.Set(0, std::vector<float>(5, 16.0f));
  actions.SetEmpty(1, 5);

  // Adaptive precision off: the caller's scale alone, no rescaling even at iteration 0.
  iteration = 0;
  // The step is the 0.75 power of the scaled difference: 16^0.75 = 8. Iteration 0 is a multiple of
  // 10, so it is the switch, not the iteration, that prevents rescaling here.
  storage.UpdateRegrets(0, 0, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>(5, 8));
  EXPECT_EQ(storage.NodeScale(0, 0), 1.0f);

  // On, at an iteration that is not a multiple of 10: still no rescaling.
  adaptive = true;
  iteration = 7;
  storage.UpdateRegrets(0, 0, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>(5, 16));

  // At iteration 10: 16 is scaled by 8 (target 1024), and so is the node scale.
  iteration = 10;
  // This step is still taken at scale 1: (16 + 8) x 8 = 192. A step at the new scale of 8 would
  // have given 128 + 38 = 166.
  storage.UpdateRegrets(0, 0, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>(5, 24 * 8));
  EXPECT_EQ(storage.NodeScale(0, 0), 8.0f);

  // The node scale now multiplies the caller's: d = 16 at s = 8 moves by floor(128^0.75) = 38.
  iteration = 11;
  storage.UpdateRegrets(0, 0, node[0], actions.data(), nullptr, 1.0);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>(5, 192 + 38));
  EXPECT_EQ(RowValues(storage, 0, 0, 1), std::vector<uint16_t>(5, 0));
  EXPECT_EQ(storage.NodeScale(0, 1), 1.0f);  // other nodes keep theirs
}

TEST_F(ShortRiverStorageTest, LockedHandsAndTheFusedUpdate) {
  ShortRiverStorage storage(&layout2);
  ASSERT_TRUE(storage.Allocate(0));
  LockHand(*storage.LockRecord(0, 0), 5, 2);
  Buffers node(1), actions(2);
  node.Set(0, std::vector<float>(5, 0.0f));
  actions.Set(0, std::vector<float>(5, 16.0f));
  actions.Set(1, std::vector<float>(5, 81.0f));
  // Both actions have values, so the locked hand alone causes the refusal. The rows have to be
  // untouched afterwards, or the plain update that follows would apply a second step.
  EXPECT_FALSE(storage.UpdateRegretsFused(0, 0, node[0], actions.data(), nullptr, 1.0, kDefaults));
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>(5, 0));
  storage.UpdateRegrets(0, 0, node[0], actions.data(), nullptr, 1.0);
  // 16^0.75 = 8 and 81^0.75 = 27; the locked hand 2 keeps its 0 in both rows.
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>({8, 8, 0, 8, 8}));
  EXPECT_EQ(RowValues(storage, 0, 0, 1), std::vector<uint16_t>({27, 27, 0, 27, 27}));
}

TEST_F(ShortRiverStorageTest, FusedUpdateNeedsAllOrNoActionValues) {
  ShortRiverStorage storage(&layout2);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers node(1), actions(2);
  node.Set(0, std::vector<float>(9, 3.0f));
  actions.Set(0, std::vector<float>(9, 16.0f));
  actions.SetEmpty(1, 9);
  // One action with values and one without is refused, and both the regrets and the caller's node
  // values stay as they were.
  EXPECT_FALSE(storage.UpdateRegretsFused(0, 1, node[0], actions.data(), nullptr, 1.0, kDefaults));
  EXPECT_EQ(RowValues(storage, 0, 1, 0), std::vector<uint16_t>(9, 0));
  EXPECT_EQ(node.Values(0), std::vector<float>(9, 3.0f));
  // No action value at all: zero node values (released, count of action 0), no change.
  actions.SetEmpty(0, 9);
  EXPECT_TRUE(storage.UpdateRegretsFused(0, 1, node[0], actions.data(), nullptr, 1.0, kDefaults));
  EXPECT_FALSE(node[0].HasData());
  EXPECT_EQ(node[0].count, 9);
}

TEST_F(ShortRiverStorageTest, FusedUpdateEqualsThePlainUpdateWithItsNodeValues) {
  for (RiverLayout* layout : {&layout2, &layout3}) {
    const int actions = layout->action_count;
    ShortRiverStorage fused(layout), plain(layout);
    ASSERT_TRUE(fused.Allocate(0));
    ASSERT_TRUE(plain.Allocate(0));
    const int n = fused.HandCount(1, 0);
    Buffers start(1);
    for (int a = 0; a < actions; ++a) {
      // The regrets start at 10 + 50a + 7k, all above 0, so no hand depends on the default
      // strategy.
      start.Set(0, Range(n, 10.0f + 50 * a, 7.0f));  // every hand has regrets
      ASSERT_TRUE(fused.SetActionValues(1, 0, a, start[0]));
      ASSERT_TRUE(plain.SetActionValues(1, 0, a, start[0]));
    }
    Buffers values(actions), node(1);
    for (int a = 0; a < actions; ++a) values.Set(a, Range(n, -20.0f + 13 * a, 1.5f));
    const RunList runs = {3, 1, 2};
    // The order matters: the fused call fills node[0], and the plain call then reads those node
    // values. Given the same start, action values and runs, both stores have to end with equal
    // rows, bit for bit.
    ASSERT_TRUE(fused.UpdateRegretsFused(1, 0, node[0], values.data(), &runs, 2.0, kDefaults));
    plain.UpdateRegrets(1, 0, node[0], values.data(), &runs, 2.0);
    for (int a = 0; a < actions; ++a) EXPECT_EQ(RowValues(fused, 1, 0, a), RowValues(plain, 1, 0, a)) << a;
    EXPECT_NE(RowValues(fused, 1, 0, 0)[0], 10);  // the update moved something
  }
}

TEST_F(ShortRiverStorageTest, SubtreesOfOtherProcessesHaveNoBuffer) {
  const testing::TestOwnership master([](int32_t, int32_t) { return false; });  // a master with workers
  ShortRiverStorage storage(&layout2, &master);
  // Owning nothing is not an error: Allocate succeeds, reads then give the defaults, and writes
  // are refused or have no effect.
  ASSERT_TRUE(storage.Allocate(4));
  Buffers out(2), reach(1), node(1), actions(2);
  reach.Set(0, std::vector<float>(5, 1.0f));
  storage.GetStrategy(out.data(), 0, 0, kDefaults);
  EXPECT_EQ(out.Values(0), std::vector<float>(5, 0.25f));
  EXPECT_FALSE(storage.GetStrategyFused(out.data(), &reach[0], 0, 0, kDefaults));
  node.Set(0, std::vector<float>(5, 0.0f));
  actions.Set(0, std::vector<float>(5, 1.0f));
  actions.Set(1, std::vector<float>(5, 1.0f));
  storage.UpdateRegrets(0, 0, node[0], actions.data(), nullptr, 1.0);  // nothing to write into
  EXPECT_FALSE(storage.UpdateRegretsFused(0, 0, node[0], actions.data(), nullptr, 1.0, kDefaults));
  EXPECT_FALSE(storage.SetActionValues(0, 0, 0, node[0]));
  EXPECT_EQ(storage.Row(0, 0, 0), nullptr);
}

// A scripted solve on every board, summarised as the strategies it leaves.
std::vector<float> ScriptedStrategies(const RiverLayout& layout) {
  ShortRiverStorage storage(&layout);
  EXPECT_TRUE(storage.Allocate(0));
  const int actions = layout.action_count;
  std::vector<float> result;
  for (int round = 0; round < 12; ++round) {
    // The store reads the round as its iteration. With adaptive precision on, rescaling is due at
    // 0 and 10, so the odd round 11 still records a strategy after the second one.
    iteration = round;
    for (int i = 0; i < layout.subtree_count; ++i)
      for (int j = 0; j < layout.subtrees[i].node_count; ++j) {
        const int n = storage.HandCount(i, j);
        Buffers values(actions), node(1), reach(1), out(actions);
        for (int a = 0; a < actions; ++a) values.Set(a, Range(n, (a - 1) * 7.0f + round, 0.37f * (a + 1)));
        reach.Set(0, Range(n, 0.5f, 0.01f));
        // Even rounds try the fused update and, when it succeeds, record nothing. Odd rounds, and
        // any refused fused call, take the plain update and append the strategy, so an effect of a
        // fused round shows up in the next odd one.
        if (round % 2 == 0 && storage.UpdateRegretsFused(i, j, node[0], values.data(), nullptr, 3.0, kDefaults))
          continue;
        node.Set(0, Range(n, 1.0f, 0.1f));
        storage.UpdateRegrets(i, j, node[0], values.data(), nullptr, 3.0);
        storage.GetStrategy(out.data(), i, j, kDefaults);
        for (int a = 0; a < actions; ++a) {
          const auto v = out.Values(a);
          result.insert(result.end(), v.begin(), v.end());
        }
      }
  }
  return result;
}

TEST_F(ShortRiverStorageTest, NumaModesGiveIdenticalValues) {
  adaptive = true;
  for (RiverLayout* layout : {&layout2, &layout3}) {
    numa = 0;
    const auto plain = ScriptedStrategies(*layout);
    numa = 2;
    EXPECT_TRUE(ShortRiverStorage(layout).Mapped());
    EXPECT_EQ(ScriptedStrategies(*layout), plain);
    // Mode 1 maps memory only on a machine with several NUMA nodes, so Mapped is not checked here,
    // just that the results are identical.
    numa = 1;
    EXPECT_EQ(ScriptedStrategies(*layout), plain);
  }
}

TEST_F(ShortRiverStorageTest, ThreadsReachSubtreesAtOnce) {
  // Two threads update different boards of subtree 1 while two others read subtree 0: both
  // subtrees see their first use from two threads at the same moment.
  for (int mode : {0, 2}) {
    numa = mode;
    ShortRiverStorage storage(&layout3);
    ASSERT_TRUE(storage.Allocate(0));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        // Threads 0 and 1 take boards 0 and 1 of subtree 1; threads 2 and 3 share the only board
        // of subtree 0.
        const int i = t < 2 ? 1 : 0, j = t < 2 ? t : 0;
        const int n = storage.HandCount(i, j);
        Buffers values(3), node(1), out(3);
        for (int a = 0; a < 3; ++a) values.Set(a, Range(n, 10.0f * a, 1.0f));
        if (t < 2) EXPECT_TRUE(storage.UpdateRegretsFused(i, j, node[0], values.data(), nullptr, 1.0, kDefaults));
        else if (t == 2) storage.GetStrategy(out.data(), i, j, kDefaults);
        else storage.Prefetch(i, j);
      });
    for (auto& thread : threads) thread.join();
    // At hand 0 action 2 is worth 20 against 0 and 10, so its regret has to rise. A buffer cleared
    // after one thread had written would leave a 0 on that thread's board.
    for (int j = 0; j < 2; ++j) EXPECT_GT(storage.Row(1, j, 2)[0], 0) << j;
    EXPECT_EQ(storage.Row(0, 0, 2)[0], 0);
  }
}

// ---- Load ----

struct StoredRow {
  std::vector<uint16_t> values;
  // The marker is -2 because -1 is itself one of the bad lengths under test.
  int16_t length_override = -2;  // -2: the true length
};

// The stored form for a layout: no locks, the rows, then (version 9 and later) the scales.
std::vector<uint8_t> StoredForm(const RiverLayout& layout, const std::vector<StoredRow>& rows, int version,
                                const std::vector<float>& scales) {
  MemoryWriter writer;
  for (int c = 0; c < layout.node_count; ++c) writer.WriteValue(uint32_t{0});
  for (const auto& row : rows) {
    // Before version 4 a row is its plain 2-byte values with no length in front, so a length
    // override has no effect there.
    if (version < 4) {
      writer.WriteBytes(row.values.data(), 2 * row.values.size());
      continue;
    }
    std::vector<uint8_t> code(FastU16MaxBytes(static_cast<int>(row.values.size())));
    code.resize(EncodeFastU16(code.data(), row.values.data(), static_cast<int>(row.values.size())) - code.data());
    const int16_t length = row.length_override == -2 ? static_cast<int16_t>(code.size()) : row.length_override;
    writer.WriteValue(length);
    writer.WriteBytes(code.data(), std::min<size_t>(code.size(), std::max<int16_t>(length, 0)));
  }
  if (version >= 9) writer.WriteBytes(scales.data(), scales.size() * sizeof(float));
  return writer.TakeBytes();
}

// Rows of layout3 in stored order: subtree 0 node 0, subtree 1 nodes 0 and 1, actions inside.
std::vector<StoredRow> Layout3Rows(const RiverLayout& layout) {
  std::vector<StoredRow> rows;
  for (int c = 0; c < layout.node_count; ++c)
    for (int a = 0; a < 3; ++a) {
      std::vector<uint16_t> values(layout.nodes[c].hand_count);
      // The value identifies its place: node 2, action 2 starts at 2600. A row has at most 21
      // hands, adding up to 140, so rows of one node never overlap and a misplaced row is noticed.
      for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<uint16_t>(1000 * c + 300 * a + 7 * k);
      rows.push_back({values});
    }
  return rows;
}

TEST_F(ShortRiverStorageTest, LoadsEveryVersion) {
  const std::vector<float> scales = {2.0f, 0.5f, 64.0f};
  const auto rows = Layout3Rows(layout3);
  for (int version : {3, 8, 9, 11}) {
    ShortRiverStorage storage(&layout3);
    ASSERT_TRUE(storage.Allocate(0));
    const auto bytes = StoredForm(layout3, rows, version, scales);
    MemoryReader reader(bytes);
    // The stream does not carry its version, so the reader has to be told before Load chooses
    // between the formats.
    reader.version = version;
    storage.Load(reader);
    EXPECT_EQ(reader.Remaining(), 0u) << version;
    int r = 0;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < layout3.subtrees[i].node_count; ++j)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(RowValues(storage, i, j, a), rows[r++].values) << version;
    // Node (1, 1) is the third in stored order and takes the third scale. Older streams have none,
    // and the scale stays 1.
    EXPECT_EQ(storage.NodeScale(1, 1), version >= 9 ? 64.0f : 1.0f);
  }
}

TEST_F(ShortRiverStorageTest, LoadDiscardsRowsOfSubtreesItDoesNotHold) {
  const testing::TestOwnership worker([](int32_t, int32_t turn) { return turn == 1; });
  ShortRiverStorage storage(&layout3, &worker);
  ASSERT_TRUE(storage.Allocate(0));
  const auto rows = Layout3Rows(layout3);
  const auto bytes = StoredForm(layout3, rows, 9, {1.0f, 4.0f, 8.0f});
  MemoryReader reader(bytes);
  reader.version = 9;
  // The three rows of subtree 0 have no buffer but still have to be read past; otherwise the rows
  // of subtree 1 and the scales would be taken from the wrong bytes.
  storage.Load(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(storage.Row(0, 0, 0), nullptr);
  EXPECT_EQ(RowValues(storage, 1, 1, 2), rows[8].values);
  EXPECT_EQ(storage.NodeScale(1, 0), 4.0f);
}

TEST_F(ShortRiverStorageTest, LoadRefusesBadLengthsAndScales) {
  const auto good = Layout3Rows(layout3);
  struct Case {
    int row;
    int16_t length;
  };
  // A negative length, an empty row of hands, a length beyond the 4104-byte scratch, and a
  // length that cuts the code short.
  for (const Case c : {Case{0, -1}, Case{4, 0}, Case{2, 4105}, Case{8, 3}}) {
    auto rows = good;
    rows[c.row].length_override = c.length;
    const auto bytes = StoredForm(layout3, rows, 9, {1.0f, 1.0f, 1.0f});
    ShortRiverStorage storage(&layout3);
    ASSERT_TRUE(storage.Allocate(0));
    MemoryReader reader(bytes);
    reader.version = 9;
    EXPECT_THROW(storage.Load(reader), IOException) << c.row << " " << c.length;
  }
  // The rows are good here, so the scale of the middle node alone causes the refusal: it has to be
  // finite and above 0. It multiplies the caller's scale, so a 0 would cancel every later step.
  for (float scale : {0.0f, -2.0f, NAN, INFINITY}) {
    const auto bytes = StoredForm(layout3, good, 9, {1.0f, scale, 1.0f});
    ShortRiverStorage storage(&layout3);
    ASSERT_TRUE(storage.Allocate(0));
    MemoryReader reader(bytes);
    reader.version = 9;
    EXPECT_THROW(storage.Load(reader), IOException) << scale;
  }
}

}  // namespace
}  // namespace skarvel::storage
