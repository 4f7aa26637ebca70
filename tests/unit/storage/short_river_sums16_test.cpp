/*
 * Checks river sums kept in 16 bits: an action's row holds one mantissa per hand and shares one
 * exponent, so a sum reads as mantissa << exponent. Accumulation adds probability x weight x
 * multiplier, scaled down by the row's exponent, and halves the row when a value would pass 65535.
 * A strategy is a row's share of the shifted sums, or the default for a hand whose sums are zero.
 * The tests fill rows by accumulation, by direct setting or from a hand-built stored form, then
 * compare mantissas, exponents and shares. The numa flag is shared by all tests, so the fixture
 * resets it around each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "storage/fast_pack.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage/river16_settings.h"
#include "storage/river_storage16.h"
#include "storage_test_util.h"

namespace skarvel::storage {
namespace {

using testing::Buffers;
using testing::LockHand;

// Bound to the settings by address, so a test changes the mode by plain assignment after SetUp,
// without binding again.
std::atomic<int> numa{0};

class RiverStorage16Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mode is the one setting bound here; the other four pointers are null.
    BindRiver16Settings({nullptr, nullptr, nullptr, nullptr, &numa});
    numa = 0;
  }
  void TearDown() override {
    numa = 0;
  }
  // Two actions and three subtrees: node 0 has 4 hands, node 1 has 6, and node 2, alone in subtree
  // 2, has 9. Subtree 1 has no rivers, so loops and stored forms must cope with an empty subtree.
  // An exponent table has 3 x 2 = 6 entries, at node x 2 + action.
  RiverLayout layout = BuildRiverLayout(2, {{4, 6}, {}, {9}});
};

// One default per action. With two actions, a hand without sums must come back as 0.3 and 0.7.
const float kDefaults[3] = {0.3f, 0.7f, 0.0f};

// Copies the row, so a result taken earlier stays unchanged when the storage accumulates again.
// The row must exist: Row gives null for a subtree held by another process.
std::vector<uint16_t> RowValues(RiverStorage16& storage, int i, int j, int a) {
  const uint16_t* row = storage.Row(i, j, a);
  return std::vector<uint16_t>(row, row + storage.HandCount(i, j));
}

TEST_F(RiverStorage16Test, AccumulationWithTheWeightMultiplier) {
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers strategy(2);
  strategy.Set(0, {1.0f, 0.5f, 0.0f, 1.0f});
  strategy.Set(1, {0.0f, 0.5f, 1.0f, 0.0f});
  // w = 0 or negative: nothing.
  storage.AddAverageStrategy(0, 0, strategy.data(), 0.0f);
  // A negative weight must be ignored like zero, since the unsigned mantissas cannot go below 0.
  storage.AddAverageStrategy(0, 0, strategy.data(), -3.0f);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>(4, 0));
  // With the multiplier 16 and w = 1, probability 1 gains 16 per call while e = 0.
  storage.AddAverageStrategy(0, 0, strategy.data(), 1.0f);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>({16, 8, 0, 16}));
  EXPECT_EQ(RowValues(storage, 0, 0, 1), std::vector<uint16_t>({0, 8, 16, 0}));
  // A sum just above 65535 halves the row once: every mantissa halved (rounded down), e = 1.
  Buffers big(2);
  // The weight 1/16 cancels the multiplier 16, so these values are added as they stand: 16 + 65526
  // = 65542 passes 65535 and halves to 32771, 8 + 101 = 109 gives 54, and 16 + 3 = 19 gives 9.
  big.Set(0, {65535.0f - 16 + 7, 101.0f, 0.0f, 3.0f});
  // An empty vector skips its action, so row 1 keeps its mantissas and its exponent stays 0.
  big.SetEmpty(1, 4);
  storage.AddAverageStrategy(0, 0, big.data(), 1.0f / 16.0f);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>({32771, 54, 0, 9}));
  EXPECT_EQ(storage.RowExponent(0, 0, 0), 1);
  EXPECT_EQ(storage.RowExponent(0, 0, 1), 0);
  // Now the same call adds 8 to that row.
  storage.AddAverageStrategy(0, 0, strategy.data(), 1.0f);
  // With exponent 1 a gain of 16 is stored as 8 and a gain of 8 as 4: 32771 + 8, 54 + 4 and 9 + 8.
  // Row 1 still has exponent 0 and gains the full 8 and 16.
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>({32779, 58, 0, 17}));
  EXPECT_EQ(RowValues(storage, 0, 0, 1), std::vector<uint16_t>({0, 16, 32, 0}));
}

// A vector of another hand count is refused whole: a short one that forced a halving
// would raise the exponent of hands it never halved.
TEST_F(RiverStorage16Test, StrategiesOfAnotherHandCountAddNothing) {
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers strategy(2);
  strategy.Set(0, {1.0f, 1.0f, 1.0f, 1.0f});
  strategy.SetEmpty(1, 4);
  storage.AddAverageStrategy(0, 0, strategy.data(), 1.0f);
  const std::vector<uint16_t> before = RowValues(storage, 0, 0, 0);
  // Lengths 3, 5 and 1 against a node of 4 hands. At weight 1 a value of 70000 would add
  // 1,120,000, so accepting even one of them would force halvings and show up in the exponent.
  for (const std::vector<float>& wrong : {std::vector<float>{70000.0f, 70000.0f, 70000.0f},
                                          std::vector<float>(5, 70000.0f), std::vector<float>{70000.0f}}) {
    Buffers other(2);
    other.Set(0, wrong);
    other.Set(1, std::vector<float>(4, 1.0f));  // a correct second row is not added alone either
    storage.AddAverageStrategy(0, 0, other.data(), 1.0f);
    EXPECT_EQ(RowValues(storage, 0, 0, 0), before) << wrong.size();
    EXPECT_EQ(RowValues(storage, 0, 0, 1), std::vector<uint16_t>(4, 0)) << wrong.size();
    EXPECT_EQ(storage.RowExponent(0, 0, 0), 0) << wrong.size();
  }
}

TEST_F(RiverStorage16Test, LockedHandsAccumulateToo) {
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  // The lock is set before accumulating, yet all four hands must gain 16, because a lock does not
  // hold back the sums.
  LockHand(*storage.LockRecord(0, 0), 4, 1);
  Buffers strategy(2);
  strategy.Set(0, std::vector<float>(4, 1.0f));
  strategy.SetEmpty(1, 4);
  storage.AddAverageStrategy(0, 0, strategy.data(), 1.0f);
  EXPECT_EQ(RowValues(storage, 0, 0, 0), std::vector<uint16_t>(4, 16));
}

TEST_F(RiverStorage16Test, StrategyFromShiftedMantissas) {
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers values(2);
  // Mantissa 100 with exponent 1 against 200 with exponent 0: 0.5 each.
  values.Set(0, {100, 0, 0, 50, 0, 0});
  values.Set(1, {100, 0, 0, 0, 0, 0});
  ASSERT_TRUE(storage.SetActionValues(0, 1, 0, values[0]));
  ASSERT_TRUE(storage.SetActionValues(0, 1, 1, values[1]));
  Buffers step(2);
  step.Set(0, std::vector<float>(6, 0.0f));
  step.Set(1, {100.0f, 0, 0, 0, 0, 0});
  step[1].data[0] = 65535.0f;  // forces the halving of row 1: (100 + 65535) / 2 = 32817
  storage.AddAverageStrategy(0, 1, step.data(), 1.0f / 16.0f);
  EXPECT_EQ(storage.RowExponent(0, 1, 1), 1);
  EXPECT_EQ(storage.RowExponent(0, 1, 0), 0);
  Buffers out(2);
  storage.GetStrategy(out.data(), 0, 1, kDefaults);
  // Row 1 reads as 32817 << 1 = 65634 rather than 65635, since the halving dropped the odd unit.
  // Row 0 is still 100 at exponent 0.
  EXPECT_FLOAT_EQ(out.Values(0)[0], 100.0f / (100.0f + 65634.0f));
  EXPECT_EQ(out.Values(0)[3], 1.0f);
  EXPECT_EQ(out.Values(0)[1], 0.3f);  // no sums: the defaults
  EXPECT_EQ(out.Values(1)[1], 0.7f);
  // Setting values brings that row's exponent back to 0 and leaves the other's.
  ASSERT_TRUE(storage.SetActionValues(0, 1, 1, values[1]));
  EXPECT_EQ(storage.RowExponent(0, 1, 1), 0);
  Buffers wrong(1);
  wrong.Set(0, {1.0f, 2.0f, 3.0f});
  EXPECT_FALSE(storage.SetActionValues(0, 1, 1, wrong[0]));  // not the board's hand count
}

// The stored form: no locks, level, then per subtree multiplier, exponent table and rows.
std::vector<uint8_t> StoredForm(const RiverLayout& layout, uint8_t level, const std::vector<float>& multipliers,
                                const std::vector<std::vector<uint8_t>>& exponents,
                                const std::vector<std::vector<uint16_t>>& rows, int16_t bad_length = -2) {
  MemoryWriter writer;
  // One lock record per node, each with a count of 0. They come before the level byte, so Load has
  // read them by the time it can refuse the level.
  for (int c = 0; c < layout.node_count; ++c) writer.WriteValue(uint32_t{0});
  writer.WriteValue(level);
  size_t r = 0;
  for (int s = 0; s < layout.subtree_count; ++s) {
    // A subtree without rivers still writes its multiplier and a full exponent table, though no
    // rows follow.
    writer.WriteValue(multipliers[s]);
    writer.WriteBytes(exponents[s].data(), exponents[s].size());
    for (int c = layout.subtrees[s].first_node; c < layout.subtrees[s].first_node + layout.subtrees[s].node_count;
         ++c)
      for (int a = 0; a < layout.action_count; ++a, ++r) {
        std::vector<uint8_t> code(FastU16MaxBytes(static_cast<int>(rows[r].size())));
        // The buffer starts at the worst-case size and is cut to where the encoder stopped, so the
        // stored length is that of the real code.
        code.resize(EncodeFastU16(code.data(), rows[r].data(), static_cast<int>(rows[r].size())) - code.data());
        const int16_t length = (r == 0 && bad_length != -2) ? bad_length : static_cast<int16_t>(code.size());
        writer.WriteValue(length);
        // A false length also limits the bytes written: -1 and 0 write none, 2 cuts the code
        // short, and a length above the code's size writes the whole code and claims more than
        // there is.
        writer.WriteBytes(code.data(), std::min<size_t>(code.size(), std::max<int16_t>(length, 0)));
      }
  }
  return writer.TakeBytes();
}

struct StoredData {
  std::vector<float> multipliers = {8.0f, 16.0f, 4.0f};
  std::vector<std::vector<uint8_t>> exponents;
  std::vector<std::vector<uint16_t>> rows;
};

// Gives each row distinct values, so a row loaded into the wrong place is noticed: row r = 2c + a
// starts at 60000 - 1000c - 10a and falls by 1 per hand. Table entry e holds e, so an exponent
// also tells which entry it came from.
StoredData SampleData(const RiverLayout& layout) {
  StoredData data;
  std::vector<uint8_t> table(layout.node_count * layout.action_count);
  for (size_t e = 0; e < table.size(); ++e) table[e] = static_cast<uint8_t>(e);
  for (int s = 0; s < layout.subtree_count; ++s) data.exponents.push_back(table);
  data.exponents[0][0] = 9;  // only the last subtree's copy of the table stays
  for (int c = 0; c < layout.node_count; ++c)
    for (int a = 0; a < layout.action_count; ++a) {
      std::vector<uint16_t> row(layout.nodes[c].hand_count);
      for (size_t k = 0; k < row.size(); ++k) row[k] = static_cast<uint16_t>(60000 - 1000 * c - 10 * a - k);
      data.rows.push_back(row);
    }
  return data;
}

TEST_F(RiverStorage16Test, LoadsItsStoredForm) {
  const StoredData data = SampleData(layout);
  for (uint8_t level : {0, 1}) {
    RiverStorage16 storage(&layout);
    ASSERT_TRUE(storage.Allocate(0));
    const auto bytes = StoredForm(layout, level, data.multipliers, data.exponents, data.rows);
    MemoryReader reader(bytes);
    storage.Load(reader);
    EXPECT_EQ(reader.Remaining(), 0u);
    // The multipliers are 8, 16 and 4, and the storage keeps the last one read, as it does with
    // the exponent table: entry 0 is 9 in the first table but 0 in the last.
    EXPECT_EQ(storage.WeightMultiplier(), 4.0f);
    EXPECT_EQ(storage.RowExponent(0, 0, 0), 0);
    EXPECT_EQ(storage.RowExponent(2, 0, 1), 5);
    // Subtree 0, river 1 is node 1, so action 1 is row 2 x 1 + 1 = 3. Subtree 2, river 0 is node
    // 2, so action 0 is row 4.
    EXPECT_EQ(RowValues(storage, 0, 1, 1), data.rows[3]);
    EXPECT_EQ(RowValues(storage, 2, 0, 0), data.rows[4]);
  }
  // A newer level fails with the system's error line; the lock records are read by then.
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  const auto bytes = StoredForm(layout, 2, data.multipliers, data.exponents, data.rows);
  MemoryReader reader(bytes);
  try {
    storage.Load(reader);
    ADD_FAILURE() << "level 2 loaded";
  } catch (const std::runtime_error& error) {
    // An unknown level must raise this exact message as a std::runtime_error, unlike the damaged
    // values of the next test, which raise IOException.
    EXPECT_STREQ(error.what(), "ERROR: incompatible data");
  }
}

TEST_F(RiverStorage16Test, LoadRefusesBadLengthsExponentsAndMultipliers) {
  const StoredData data = SampleData(layout);
  auto refuses = [&](const std::vector<float>& multipliers, const std::vector<std::vector<uint8_t>>& exponents,
                     int16_t bad_length) {
    RiverStorage16 storage(&layout);
    EXPECT_TRUE(storage.Allocate(0));
    const auto bytes = StoredForm(layout, 1, multipliers, exponents, data.rows, bad_length);
    MemoryReader reader(bytes);
    EXPECT_THROW(storage.Load(reader), IOException);
  };
  for (int16_t length : {-1, 0, 4105, 2}) refuses(data.multipliers, data.exponents, length);
  // The bad multiplier belongs to subtree 1, which has no rivers and whose multiplier is later
  // replaced. It must be refused all the same, so each one is checked as it is read. NAN needs its
  // own check, as it fails every ordered comparison.
  for (float multiplier : {0.0f, -16.0f, NAN, INFINITY}) refuses({16.0f, multiplier, 16.0f}, data.exponents, -2);
  auto exponents = data.exponents;
  // This is the second subtree's table, which the third replaces, so checking just the table that
  // stays would miss the 32.
  exponents[1][2] = 32;
  refuses(data.multipliers, exponents, -2);
  // 31 is accepted.
  exponents[1][2] = 31;
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  const auto bytes = StoredForm(layout, 1, data.multipliers, exponents, data.rows);
  MemoryReader reader(bytes);
  storage.Load(reader);
}

TEST_F(RiverStorage16Test, StrategyOfLoadedMantissasAndExponents) {
  // Mantissa 100 with exponent 1 against 200 with exponent 0: 0.5 each.
  StoredData data = SampleData(layout);
  // The tables of all three subtrees are changed because the last one read is the one that counts.
  // Row 0 then reads as 100 << 1 = 200, equal to row 1.
  for (auto& table : data.exponents) table = {1, 0, 0, 0, 0, 0};
  data.rows[0].assign(4, 100);
  data.rows[1].assign(4, 200);
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  const auto bytes = StoredForm(layout, 1, data.multipliers, data.exponents, data.rows);
  MemoryReader reader(bytes);
  storage.Load(reader);
  Buffers out(2);
  storage.GetStrategy(out.data(), 0, 0, kDefaults);
  EXPECT_EQ(out.Values(0), std::vector<float>(4, 0.5f));
  EXPECT_EQ(out.Values(1), std::vector<float>(4, 0.5f));
}

TEST_F(RiverStorage16Test, LargeExponentsDoNotOverflowTheSums) {
  // Mantissas 65535 shifted by 31 and by 30: 2/3 and 1/3, where 32-bit sums would wrap.
  StoredData data = SampleData(layout);
  for (auto& table : data.exponents) {
    std::fill(table.begin(), table.end(), 0);
    table[2 * 1 + 0] = 31;  // node 1 (subtree 0, river 1), action 0
    table[2 * 1 + 1] = 30;
  }
  data.rows[2].assign(6, 65535);
  data.rows[3].assign(6, 65535);
  RiverStorage16 storage(&layout);
  ASSERT_TRUE(storage.Allocate(0));
  const auto bytes = StoredForm(layout, 1, data.multipliers, data.exponents, data.rows);
  MemoryReader reader(bytes);
  storage.Load(reader);
  Buffers out(2);
  storage.GetStrategy(out.data(), 0, 1, kDefaults);
  for (int k = 0; k < 6; ++k) {
    // The sums are 65535 x 2^31 and 65535 x 2^30, in the ratio 2 to 1. Together they need 48 bits.
    EXPECT_FLOAT_EQ(out.Values(0)[k], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(out.Values(1)[k], 1.0f / 3.0f);
  }
}

TEST_F(RiverStorage16Test, SharesAreExactAtEveryExponentReachedByAccumulation) {
  // Rows pushed to exponents from 0 to past 37 (where 16-bit mantissas shifted that far
  // and summed no longer fit the 53 bits of a double): every share must equal the
  // ratio of the exact integer sums. Nodes of 6 and 9 hands: the vector loop and its tail.
  const std::vector<float> first = {1.0f, 0.25f, 0.0f, 0.6f, 0.999f, 0.5f, 0.125f, 0.0f, 0.3f};
  for (const auto& [i, j] : {std::pair{0, 1}, std::pair{2, 0}}) {
    for (const float weight : {1.0f, 3.0e6f, 7.0e9f, 2.0e12f, 5.0e13f}) {
      RiverStorage16 storage(&layout);
      ASSERT_TRUE(storage.Allocate(0));
      const int n = storage.HandCount(i, j);
      std::vector<float> second(n);
      // The two rows add up to 1 for every hand but hand 2, which stays 0 in both and so must
      // return the defaults.
      for (int k = 0; k < n; ++k) second[k] = k == 2 ? 0.0f : 1.0f - first[k];  // hand 2: no sums
      Buffers strategy(2);
      strategy.Set(0, std::vector<float>(first.begin(), first.begin() + n));
      strategy.Set(1, second);
      for (int call = 0; call < 5; ++call) storage.AddAverageStrategy(i, j, strategy.data(), weight);
      storage.AddAverageStrategy(i, j, strategy.data(), 1.0f);  // rows of different exponents
      Buffers out(2);
      storage.GetStrategy(out.data(), i, j, kDefaults);
      const int e0 = storage.RowExponent(i, j, 0), e1 = storage.RowExponent(i, j, 1);
      const std::vector<uint16_t> m0 = RowValues(storage, i, j, 0), m1 = RowValues(storage, i, j, 1);
      for (int k = 0; k < n; ++k) {
        // Repeats the division on exact 64-bit sums and rounds to float once at the end. The
        // comparison below uses EXPECT_EQ, so a share off by a single float step fails.
        const uint64_t s0 = uint64_t{m0[k]} << e0, s1 = uint64_t{m1[k]} << e1, sum = s0 + s1;
        const float expected0 = sum > 0 ? float(double(s0) / double(sum)) : kDefaults[0];
        const float expected1 = sum > 0 ? float(double(s1) / double(sum)) : kDefaults[1];
        EXPECT_EQ(out.Values(0)[k], expected0) << "weight " << weight << " hand " << k << " exponent " << e0;
        EXPECT_EQ(out.Values(1)[k], expected1) << "weight " << weight << " hand " << k << " exponent " << e1;
      }
      if (weight == 5.0e13f) {
        // Hand 0 has probability 1 and gathers 5 x 16 x 5e13 = 4e15. That is about 116,415 at
        // exponent 35, too large for 16 bits, and about 58,208 at exponent 36.
        EXPECT_GE(e0, 36);  // the integer path was exercised
      }
    }
  }
}

TEST_F(RiverStorage16Test, SubtreesOfOtherProcesses) {
  // Subtree 0 belongs to another process and the rest to this one. Allocate must still succeed,
  // with no rows for subtree 0.
  const testing::TestOwnership worker([](int32_t, int32_t turn) { return turn != 0; });
  const StoredData data = SampleData(layout);
  RiverStorage16 storage(&layout, &worker);
  ASSERT_TRUE(storage.Allocate(0));
  Buffers out(2), strategy(2);
  // Without rows there are no sums, so every hand gets the default instead of a read through a
  // null row.
  storage.GetStrategy(out.data(), 0, 0, kDefaults);
  EXPECT_EQ(out.Values(1), std::vector<float>(4, 0.7f));
  strategy.Set(0, std::vector<float>(4, 1.0f));
  strategy.Set(1, std::vector<float>(4, 1.0f));
  storage.AddAverageStrategy(0, 0, strategy.data(), 1.0f);  // nothing to add into
  EXPECT_EQ(storage.Row(0, 0, 0), nullptr);
  // Load reads and discards that subtree's rows.
  const auto bytes = StoredForm(layout, 1, data.multipliers, data.exponents, data.rows);
  MemoryReader reader(bytes);
  // The stored form holds all subtrees whoever owns them, so the rows of subtree 0 must be read
  // past. Otherwise the rows of subtree 2 would be taken from the wrong position.
  storage.Load(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(RowValues(storage, 2, 0, 1), data.rows[5]);
}

// Runs one fixed sequence without random input and returns every strategy in the order it was
// read, so two runs can be compared value by value. The storage is built inside, so it takes the
// numa mode set before the call.
std::vector<float> ScriptedAverages(const RiverLayout& layout) {
  RiverStorage16 storage(&layout);
  EXPECT_TRUE(storage.Allocate(0));
  std::vector<float> result;
  for (int round = 0; round < 40; ++round)
    for (int i = 0; i < layout.subtree_count; ++i)
      for (int j = 0; j < layout.subtrees[i].node_count; ++j) {
        const int n = storage.HandCount(i, j);
        Buffers strategy(2), out(2);
        std::vector<float> p(n);
        // Gives probabilities from 0.0 to 1.0 in steps of 0.1 that change with hand and round. The
        // second row is the complement.
        for (int k = 0; k < n; ++k) p[k] = static_cast<float>((k * 7 + round * 3) % 11) / 10.0f;
        strategy.Set(0, p);
        for (auto& x : p) x = 1.0f - x;
        strategy.Set(1, p);
        // The weight is 0 in round 0, so that round reads defaults. By round 39 a probability of 1
        // gains about 155,900 before scaling, more than 16 bits hold, so the comparison covers
        // halvings too.
        storage.AddAverageStrategy(i, j, strategy.data(), std::pow(static_cast<float>(round), 1.5f) * 40.0f);
        storage.GetStrategy(out.data(), i, j, kDefaults);
        for (int a = 0; a < 2; ++a) {
          const auto v = out.Values(a);
          result.insert(result.end(), v.begin(), v.end());
        }
      }
  return result;
}

TEST_F(RiverStorage16Test, NumaModesGiveIdenticalValues) {
  numa = 0;
  const auto plain = ScriptedAverages(layout);
  numa = 2;
  // True before Allocate is called, so mode 2 is already visible on a newly constructed storage.
  EXPECT_TRUE(RiverStorage16(&layout).Mapped());
  // Compared exactly: where the memory comes from must not change a single bit of the results.
  EXPECT_EQ(ScriptedAverages(layout), plain);
  numa = 1;
  EXPECT_EQ(ScriptedAverages(layout), plain);
}

}  // namespace
}  // namespace skarvel::storage
