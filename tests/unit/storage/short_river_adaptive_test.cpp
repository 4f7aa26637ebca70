/*
 * Exercises a river store that keeps its sums in 16 bits and moves a whole subtree to 3-byte
 * values once a weight total no longer fits. The tests allocate a store, fill it through
 * AddAverageStrategy, SetActionValues or Load, then read stored integers back with Value and
 * frequencies with GetStrategy. Wide reports the width per subtree, and the same reads have to
 * hold before and after the change. Load is fed byte streams that StoredForm builds in memory from
 * sample rows.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "storage/adaptive_river_storage.h"
#include "storage/fast_pack.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage_test_util.h"
#include "unit/storage/reference_pack.h"

namespace skarvel::storage {
namespace {

using testing::Buffers;
using testing::LockHand;

// Nodes are numbered through the subtrees in order: 0 and 1 are the boards of 3 and 5 hands, 2 is
// the board of 4 hands in subtree 2. With two actions, the rows of node c stand at 2c and 2c + 1,
// which the Load tests index directly.
class AdaptiveRiverStorageTest : public ::testing::Test {
 protected:
  // Subtree 1 has no river boards.
  RiverLayout layout = BuildRiverLayout(2, {{3, 5}, {}, {4}});
};

std::vector<uint32_t> RowValues(const AdaptiveRiverStorage& storage, int i, int j, int a) {
  std::vector<uint32_t> values(storage.HandCount(i, j));
  for (size_t k = 0; k < values.size(); ++k) values[k] = storage.Value(i, j, a, static_cast<int>(k));
  return values;
}

TEST_F(AdaptiveRiverStorageTest, WidensBeforeTheWeightTotalPassesTheNarrowRange) {
  // A worker or a master allocates every subtree of this class all the same (it is
  // given no deal).
  AdaptiveRiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers strategy(2);
  strategy.Set(0, {1.0f, 0.25f, 0.0f});
  strategy.Set(1, {0.0f, 0.75f, 1.0f});
  Buffers other(2);
  other.Set(0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
  other.SetEmpty(1, 5);
  storage.AddAverageStrategy(0, 1, other.data(), 10.0f);  // a neighbour in the same subtree

  // A sum grows by weight times frequency: 40000 x 0.25 = 10000. A total of 40000 still fits in 16
  // bits, so the subtree stays narrow.
  storage.AddAverageStrategy(0, 0, strategy.data(), 40000.0f);
  EXPECT_FALSE(storage.Wide(0));
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint32_t>({40000, 10000, 0}));
  // Nothing for a weight of 0 or below, the weight total included.
  storage.AddAverageStrategy(0, 0, strategy.data(), 0.0f);
  // If this call lowered the total, the next one would only bring it back to 40000 and the subtree
  // would not widen.
  storage.AddAverageStrategy(0, 0, strategy.data(), -30000.0f);
  EXPECT_FALSE(storage.Wide(0));
  // 70000 > 65535: the whole subtree widens first, every earlier value keeps its amount.
  storage.AddAverageStrategy(0, 0, strategy.data(), 30000.0f);
  EXPECT_TRUE(storage.Wide(0));
  EXPECT_FALSE(storage.Wide(2));
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint32_t>({70000, 17500, 0}));
  EXPECT_EQ(RowValues(storage, 0, 0, 1), std::vector<uint32_t>({0, 52500, 70000}));
  // The neighbour's 10 x 0.5 = 5 was written while narrow, so this row shows that widening
  // converts the other nodes of the subtree too, not just the one being updated.
  EXPECT_EQ(RowValues(storage, 0, 1, 0), std::vector<uint32_t>(5, 5));
}

TEST_F(AdaptiveRiverStorageTest, ValuesSaturateInBothWidths) {
  AdaptiveRiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers strategy(2);
  strategy.Set(0, {1.0f, 1.0f, 1.0f, 1.0f});
  strategy.SetEmpty(1, 4);
  // Rounding alone may pass 65535 while the weight total stays at 65535: 43690 x 1.5 adds
  // 43690 x 2 to each value.
  for (int call = 0; call < 43690; ++call) storage.AddAverageStrategy(2, 0, strategy.data(), 1.5f);
  // 43690 x 1.5 is exactly 65535, and only a total above that widens. The values would have
  // reached 87380, so they have to stop at 65535 instead of wrapping.
  EXPECT_FALSE(storage.Wide(2));
  EXPECT_EQ(RowValues(storage, 2, 0, 0), std::vector<uint32_t>(4, 65535));
  // Wide values stop at 2^24 - 1 instead of losing their high bits.
  for (int call = 0; call < 3; ++call) storage.AddAverageStrategy(2, 0, strategy.data(), 6.0e6f);
  // After two calls a value is 65535 + 12000000, still in range; the third would make it 18065535,
  // above 16777215.
  EXPECT_TRUE(storage.Wide(2));
  EXPECT_EQ(RowValues(storage, 2, 0, 0), std::vector<uint32_t>(4, (1u << 24) - 1));
}

TEST_F(AdaptiveRiverStorageTest, LockedHandsKeepTheirValues) {
  AdaptiveRiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  LockHand(*storage.LockRecord(0, 1), 5, 3);
  Buffers strategy(2);
  strategy.Set(0, std::vector<float>(5, 1.0f));
  strategy.Set(1, std::vector<float>(5, 0.5f));
  for (float weight : {100.0f, 70000.0f}) {  // narrow, then wide
    storage.AddAverageStrategy(0, 1, strategy.data(), weight);
    EXPECT_EQ(RowValues(storage, 0, 1, 0)[3], 0u);
    EXPECT_EQ(RowValues(storage, 0, 1, 1)[3], 0u);
  }
  // Unlocked hands hold 100 + 70000, so the narrow part survived the widening. Hand 3 was given
  // the same frequency of 1.0.
  EXPECT_EQ(RowValues(storage, 0, 1, 0), std::vector<uint32_t>({70100, 70100, 70100, 0, 70100}));
}

TEST_F(AdaptiveRiverStorageTest, StrategyAndTheFallbackForHandsWithoutSums) {
  AdaptiveRiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers values(2);
  values.Set(0, {0.3f, 0.0f, 1.0f});
  values.Set(1, {0.1f, 0.0f, 0.0f});
  ASSERT_TRUE(storage.SetActionValues(0, 0, 0, values[0]));
  ASSERT_TRUE(storage.SetActionValues(0, 0, 1, values[1]));
  // SetActionValues stores value x 10000, which gives hand 0 the sums 3000 and 1000, hence 3000 /
  // 4000 = 0.75 below. Hand 1 has no sum, and hand 2 has its whole sum in action 0.
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint32_t>({3000, 0, 10000}));
  const float defaults[2] = {0.9f, 0.9f};
  for (bool wide : {false, true}) {
    Buffers out(2);
    storage.GetStrategy(out.data(), 0, 0, defaults);
    EXPECT_FLOAT_EQ(out.Values(0)[0], 0.75f);
    EXPECT_EQ(out.Values(0)[1], 0.5f);  // 1/A with a default array, whose entries are not read
    EXPECT_EQ(out.Values(1)[2], 0.0f);
    storage.GetStrategy(out.data(), 0, 0, nullptr);
    EXPECT_EQ(out.Values(1)[1], 0.0f);  // 0 without one
    // The first pass checks the narrow form and widens the subtree at its end, so the second pass
    // repeats the same checks on 3-byte values.
    if (!wide) {
      Buffers strategy(2);
      strategy.SetEmpty(0, 3);
      strategy.SetEmpty(1, 3);
      storage.AddAverageStrategy(0, 0, strategy.data(), 70000.0f);  // widens, adds nothing
      ASSERT_TRUE(storage.Wide(0));
      EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint32_t>({3000, 0, 10000}));
    }
  }
  // In a wide subtree values are stored x 10000 as 3-byte values.
  values.Set(0, {2000.0f, 0.5f, 0.0f});
  ASSERT_TRUE(storage.SetActionValues(0, 0, 0, values[0]));
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint32_t>({(1u << 24) - 1, 5000, 0}));
}

// Stored form: no locks, the level, then per subtree a width flag and its rows.
std::vector<uint8_t> StoredForm(const RiverLayout& layout, uint8_t level, const std::vector<uint8_t>& wide,
                                const std::vector<std::vector<uint32_t>>& rows, int16_t bad_length = -2) {
  MemoryWriter writer;
  for (int c = 0; c < layout.node_count; ++c) writer.WriteValue(uint32_t{0});
  writer.WriteValue(level);
  size_t r = 0;
  for (int s = 0; s < layout.subtree_count; ++s) {
    writer.WriteValue(wide[s]);
    for (int c = layout.subtrees[s].first_node; c < layout.subtrees[s].first_node + layout.subtrees[s].node_count;
         ++c)
      for (int a = 0; a < layout.action_count; ++a, ++r) {
        std::vector<uint8_t> code;
        if (wide[s]) {
          code = testing::Reference24(rows[r], true);
        } else {
          std::vector<uint16_t> narrow(rows[r].begin(), rows[r].end());
          code.resize(FastU16MaxBytes(static_cast<int>(narrow.size())));
          code.resize(EncodeFastU16(code.data(), narrow.data(), static_cast<int>(narrow.size())) - code.data());
        }
        // Only the first row can get the bad length; -2 asks for the true one. The bytes written
        // follow the length as far as the code reaches: none for -5, one for 1, the whole code for
        // 4097.
        const int16_t length = (r == 0 && bad_length != -2) ? bad_length : static_cast<int16_t>(code.size());
        writer.WriteValue(length);
        writer.WriteBytes(code.data(), std::min<size_t>(code.size(), std::max<int16_t>(length, 0)));
      }
  }
  return writer.TakeBytes();
}

// With wide_first the rows of subtree 0 start at 16000000, so they need 3 bytes yet stay under
// 2^24. The other rows fit in 16 bits. The term in a makes a node's two rows differ, which exposes
// swapped actions.
std::vector<std::vector<uint32_t>> SampleRows(const RiverLayout& layout, bool wide_first) {
  std::vector<std::vector<uint32_t>> rows;
  for (int c = 0; c < layout.node_count; ++c)
    for (int a = 0; a < 2; ++a) {
      std::vector<uint32_t> row(layout.nodes[c].hand_count);
      for (size_t k = 0; k < row.size(); ++k)
        row[k] = (wide_first && c < 2) ? 16000000u - 300000u * k - 77 * a : 60000u - 1000u * k - 3u * a;
      rows.push_back(row);
    }
  return rows;
}

TEST_F(AdaptiveRiverStorageTest, LoadsBothWidths) {
  const auto rows = SampleRows(layout, true);
  AdaptiveRiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  // A wide flag widens a subtree even when it has no boards.
  const auto bytes = StoredForm(layout, 1, {1, 1, 0}, rows);
  MemoryReader reader(bytes);
  storage.Load(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_TRUE(storage.Wide(0));
  EXPECT_TRUE(storage.Wide(1));
  EXPECT_FALSE(storage.Wide(2));
  // Row 3 is node 1, action 1. Row 4 is the first row after the empty subtree's flag, so it
  // matches only if that flag was consumed.
  EXPECT_EQ(RowValues(storage, 0, 1, 1), rows[3]);
  EXPECT_EQ(RowValues(storage, 2, 0, 0), rows[4]);
  // The loaded wide subtree keeps accumulating in 3 bytes.
  Buffers strategy(2);
  strategy.Set(0, std::vector<float>(3, 1.0f));
  strategy.SetEmpty(1, 3);
  storage.AddAverageStrategy(0, 0, strategy.data(), 5.0f);
  // (sums are formed in single precision: above 2^23 the added half may round up)
  EXPECT_NEAR(RowValues(storage, 0, 0, 0)[2], rows[0][2] + 5, 1);
}

TEST_F(AdaptiveRiverStorageTest, LoadRefusesNewerLevelsAndBadLengths) {
  const auto rows = SampleRows(layout, false);
  {
    AdaptiveRiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate(0));
    const auto bytes = StoredForm(layout, 2, {0, 0, 0}, rows);
    MemoryReader reader(bytes);
    try {
      storage.Load(reader);
      ADD_FAILURE() << "level 2 loaded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "ERROR: incompatible data");
    }
  }
  for (uint8_t wide : {0, 1})
    for (int16_t length : {-5, 0, 4097, 1}) {
      AdaptiveRiverStorage storage(&layout);
      ASSERT_TRUE(storage.Allocate(0));
      const auto bytes = StoredForm(layout, 1, {wide, 0, 0}, rows, length);
      MemoryReader reader(bytes);
      EXPECT_THROW(storage.Load(reader), IOException) << int{wide} << " " << length;
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(AdaptiveRiverStorageTest, FailedAllocationIsReported) {
  // One subtree of 2^30 values (2 GiB narrow) in a 512 MiB address space.
  RiverLayout huge;
  huge.action_count = 1;
  huge.subtrees = {{0, 1}};
  huge.nodes = {{0, 1 << 30}};
  huge.subtree_values = {{0, 1 << 30}};
  huge.subtree_count = huge.node_count = 1;
  huge.padded_value_count = huge.entry_count = 1 << 30;
  // The limit would stay on the whole test process, so it is set in a child. Exit status 0 means
  // that Allocate returned false; a child killed by a signal fails the WIFEXITED check.
  const pid_t child = fork();
  if (child == 0) {
    rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
    AdaptiveRiverStorage storage(&huge);
    _exit(storage.Allocate(0) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace skarvel::storage
