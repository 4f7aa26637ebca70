// CompressedRiverStorage: chained streams against a plain model, the arithmetic of the
// uncompressed 16-bit storages, sums that pass 32 bits, the stored form and misuse.
#include "storage/compressed_river_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "storage/io/io_exception.h"
#include "storage/short_river_storage.h"
#include "storage/storage_kernels.h"
#include "unit/storage/storage_test_util.h"

namespace skarvel::storage {
namespace {

using testing::Buffers;

// Three turn cards: boards of falling and rising hand counts, and one without boards.
std::vector<std::vector<int32_t>> Hands() { return {{40, 33, 50, 50}, {}, {300, 7, 1081}}; }

// A plain 16-bit (or 32-bit) copy of a storage's rows: what they must hold after any sequence of
// open, set and close.
struct Model {
  std::map<std::tuple<int, int, int>, std::vector<int64_t>> rows;  // (i, j, a) -> values
};

std::vector<float> RandomValues(std::mt19937& rng, int n, bool wide) {
  std::vector<float> values(n);
  for (auto& v : values) {
    const int kind = static_cast<int>(rng() % 6);
    v = kind < 2 ? 0.0f : kind < 4 ? float(rng() % 256) + 0.7f : float(rng() % (wide ? 100000000 : 65536));
  }
  return values;
}

// Storages of 2 and 3 actions chained in one stream per subtree; random values set between
// open and close, closes with and without write-back; every open gives the model's values.
class ChainModelTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ChainModelTest, ChainedStoragesKeepTheModelsValues) {
  const auto [level, kind] = GetParam();  // kind 0 regrets, 1 16-bit sums, 2 32-bit sums
  const bool primary = kind == 0, sixteen = kind == 1;
  const RiverLayout two = BuildRiverLayout(2, Hands()), three = BuildRiverLayout(3, Hands());
  std::vector<std::unique_ptr<CompressedRiverStorage>> chain;
  chain.push_back(std::make_unique<CompressedRiverStorage>(&two, primary, sixteen, level));
  chain.push_back(std::make_unique<CompressedRiverStorage>(&three, primary, sixteen, level));
  chain.push_back(std::make_unique<CompressedRiverStorage>(&two, primary, sixteen, level));
  std::vector<Model> models(chain.size());
  std::mt19937 rng(level * 10 + kind);

  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 3; ++i) {
      int64_t hint = 0;
      for (auto& storage : chain) hint += storage->EntryCount(i);
      StorageStreamInterface* cursor = nullptr;
      for (auto& storage : chain) cursor = storage->OpenSubtree(cursor, i, static_cast<int32_t>(hint));
      if (cursor && cursor->HasData()) {
        EXPECT_GE(cursor->EndRead(), 0);
      }

      const bool modified = rng() % 3 != 0;
      std::vector<Model> changed = models;
      for (size_t s = 0; s < chain.size(); ++s) {
        CompressedRiverStorage& storage = *chain[s];
        const RiverLayout& layout = storage.Layout();
        for (int32_t j = 0; j < layout.subtrees[i].node_count; ++j) {
          const int32_t n = storage.HandCount(i, j);
          for (int32_t a = 0; a < layout.action_count; ++a) {
            // The open rows equal the model.
            const auto key = std::make_tuple(i, j, a);
            const std::vector<int64_t> expected =
                models[s].rows.count(key) ? models[s].rows[key] : std::vector<int64_t>(n, 0);
            for (int32_t h = 0; h < n; ++h) {
              const int64_t got = primary || sixteen ? storage.OpenShortRow(i, j, a)[h] : storage.OpenIntRow(i, j, a)[h];
              ASSERT_EQ(got, expected[h]) << "round " << round << " storage " << s << " board " << i << "," << j;
            }
            if (rng() % 2) continue;
            Buffers values(1);
            values.Set(0, RandomValues(rng, n, !(primary || sixteen)));
            ASSERT_TRUE(storage.SetActionValues(i, j, a, values[0]));
            std::vector<int64_t>& row = changed[s].rows[key];
            row.resize(n);
            for (int32_t h = 0; h < n; ++h) {
              const double v = std::trunc(values[0].data[h]);
              row[h] = primary || sixteen ? static_cast<int64_t>(std::min(v, 65535.0)) : static_cast<int64_t>(v);
            }
            if (sixteen) {
              EXPECT_EQ(storage.RowExponent(i, j, a), 0);
            }
          }
        }
      }
      cursor = nullptr;
      for (auto& storage : chain) cursor = storage->CloseSubtree(cursor, i, modified);
      EXPECT_EQ(cursor != nullptr, modified);
      if (cursor) {
        EXPECT_TRUE(cursor->EndWrite());
      }
      if (modified) models = changed;
      for (auto& storage : chain) EXPECT_FALSE(storage->IsOpen(i));
    }
  }
  EXPECT_GT(chain[0]->CodedBytes(), 0);
  EXPECT_EQ(chain[1]->CodedBytes(), 0);  // later storages of a chain keep no stream
}

INSTANTIATE_TEST_SUITE_P(LevelsAndKinds, ChainModelTest,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values(0, 1, 2)));

// The regret arithmetic is ShortRiverStorage's: the same updates give the same strategies and
// node scales through any number of coded round trips.
TEST(CompressedRiverStorageTest, RegretUpdatesMatchTheUncompressedStorage) {
  const RiverLayout layout = BuildRiverLayout(3, {{60, 45}, {80}});
  ShortRiverStorage plain(&layout);
  ASSERT_TRUE(plain.Allocate(0));
  CompressedRiverStorage coded(&layout, true, false, 2);
  std::mt19937 rng(4);
  const float defaults[3] = {0.2f, 0.3f, 0.5f};
  for (int step = 0; step < 40; ++step) {
    const int32_t i = step % 2, j = i == 0 ? (step / 2) % 2 : 0;
    const int32_t n = layout.nodes[layout.NodeIndex(i, j)].hand_count;
    StorageStreamInterface* stream = coded.OpenSubtree(nullptr, i, static_cast<int32_t>(coded.EntryCount(i)));
    if (stream->HasData()) stream->EndRead();
    Buffers node(1), actions(3);
    std::vector<float> node_values(n);
    for (auto& v : node_values) v = float(int(rng() % 2000) - 1000) / 10.0f;
    node.Set(0, node_values);
    for (int a = 0; a < 3; ++a) {
      std::vector<float> values(n);
      for (auto& v : values) v = float(int(rng() % 2000) - 1000) / 10.0f;
      actions.Set(a, values);
    }
    const RunList runs = {3, 0, 5};
    plain.UpdateRegrets(i, j, node[0], actions.data(), step % 3 ? &runs : nullptr, 0.5);
    coded.UpdateRegrets(i, j, node[0], actions.data(), step % 3 ? &runs : nullptr, 0.5);
    Buffers expected(3), got(3);
    plain.GetStrategy(expected.data(), i, j, defaults);
    coded.GetStrategy(got.data(), i, j, defaults);
    for (int a = 0; a < 3; ++a) ASSERT_EQ(got.Values(a), expected.Values(a)) << step;
    EXPECT_EQ(coded.NodeScale(i, j), plain.NodeScale(i, j));
    coded.CloseSubtree(nullptr, i, true)->EndWrite();
  }
}

TEST(CompressedRiverStorageTest, FreshSubtreesAndUnmodifiedCloses) {
  const RiverLayout layout = BuildRiverLayout(2, {{5}});
  CompressedRiverStorage storage(&layout, true, false, 1);
  StorageStreamInterface* stream = storage.OpenSubtree(nullptr, 0, 10);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->HasData());
  Buffers out(2);
  const float defaults[2] = {0.25f, 0.75f};
  storage.GetStrategy(out.data(), 0, 0, defaults);
  EXPECT_EQ(out.Values(0), std::vector<float>(5, 0.25f));
  EXPECT_EQ(out.Values(1), std::vector<float>(5, 0.75f));
  Buffers values(1);
  values.Set(0, {1, 0, 3, 0, 0});
  ASSERT_TRUE(storage.SetActionValues(0, 0, 1, values[0]));
  storage.CloseSubtree(nullptr, 0, true)->EndWrite();

  storage.OpenSubtree(nullptr, 0, 10)->EndRead();
  values.Set(0, {9, 9, 9, 9, 9});
  ASSERT_TRUE(storage.SetActionValues(0, 0, 1, values[0]));
  EXPECT_EQ(storage.CloseSubtree(nullptr, 0, false), nullptr);  // discarded

  storage.OpenSubtree(nullptr, 0, 10)->EndRead();
  storage.GetStrategy(out.data(), 0, 0, defaults);
  // A 2-action node: action 0 gets 0 / S where S > 0, defaults[0] where S = 0; action 1 the rest.
  EXPECT_EQ(out.Values(0), std::vector<float>({0, 0.25f, 0, 0.25f, 0.25f}));
  EXPECT_EQ(out.Values(1), std::vector<float>({1, 0.75f, 1, 0.75f, 0.75f}));
  storage.CloseSubtree(nullptr, 0, false);
}

// Closing a subtree that is not open writes nothing and hands the chain's stream on.
TEST(CompressedRiverStorageTest, ClosingAClosedSubtreePassesTheStreamOn) {
  const RiverLayout layout = BuildRiverLayout(2, {{5}});
  CompressedRiverStorage first(&layout, true, false, 1), skipped(&layout, true, false, 1), last(&layout, true, false, 1);
  StorageStreamInterface* cursor = first.OpenSubtree(nullptr, 0, 30);
  cursor = last.OpenSubtree(cursor, 0, 30);
  Buffers values(1);
  values.Set(0, {1, 2, 3, 4, 5});
  ASSERT_TRUE(last.SetActionValues(0, 0, 0, values[0]));
  cursor = first.CloseSubtree(nullptr, 0, true);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(skipped.CloseSubtree(cursor, 0, true), cursor);
  EXPECT_EQ(skipped.CloseSubtree(nullptr, 0, true), nullptr);
  EXPECT_EQ(last.CloseSubtree(cursor, 0, true), cursor);
  EXPECT_TRUE(cursor->EndWrite());
  EXPECT_EQ(skipped.CodedBytes(), 0);

  cursor = first.OpenSubtree(nullptr, 0, 30);
  cursor = last.OpenSubtree(cursor, 0, 30);
  EXPECT_EQ(std::vector<uint16_t>(last.OpenShortRow(0, 0, 0), last.OpenShortRow(0, 0, 0) + 5),
            std::vector<uint16_t>({1, 2, 3, 4, 5}));
  first.CloseSubtree(nullptr, 0, false);
  last.CloseSubtree(nullptr, 0, false);
}

// Closed subtrees take no writes; a query of one is a caller error.
TEST(CompressedRiverStorageTest, ClosedSubtreesAreNeverWritten) {
  const RiverLayout layout = BuildRiverLayout(2, {{5}});
  CompressedRiverStorage regrets(&layout, true, false, 1), sums(&layout, false, true, 1);
  Buffers values(2);
  values.Set(0, {1, 2, 3, 4, 5});
  values.Set(1, {1, 2, 3, 4, 5});
  EXPECT_FALSE(regrets.SetActionValues(0, 0, 0, values[0]));
  regrets.UpdateRegrets(0, 0, values[0], values.data(), nullptr, 1.0);
  sums.AddAverageStrategy(0, 0, values.data(), 1.0f);
  EXPECT_EQ(regrets.CodedBytes(), 0);
  EXPECT_EQ(sums.RowExponent(0, 0, 0), 0);
  const float defaults[2] = {0.5f, 0.5f};
  EXPECT_EXIT(regrets.GetStrategy(values.data(), 0, 0, defaults), ::testing::ExitedWithCode(1), "");
}

TEST(CompressedRiverStorageTest, SixteenBitSumsRaiseTheirExponent) {
  const RiverLayout layout = BuildRiverLayout(2, {{4}});
  CompressedRiverStorage sums(&layout, false, true, 2);
  sums.OpenSubtree(nullptr, 0, 8);
  Buffers strategies(2);
  strategies.Set(0, {1, 0.5f, 0, 1});
  strategies.Set(1, {0, 0.5f, 1, 0});
  sums.AddAverageStrategy(0, 0, strategies.data(), 30000.0f);
  EXPECT_EQ(sums.RowExponent(0, 0, 0), 0);
  sums.AddAverageStrategy(0, 0, strategies.data(), 30000.0f);  // 60000 > 32767: halved
  EXPECT_EQ(sums.RowExponent(0, 0, 0), 1);
  EXPECT_EQ(sums.OpenShortRow(0, 0, 0)[0], 30000);
  // Exponents far past 16: the shares still come out right (summed wider than 32 bits).
  for (int k = 0; k < 40; ++k) sums.AddAverageStrategy(0, 0, strategies.data(), 1e9f);
  EXPECT_GT(sums.RowExponent(0, 0, 0), 20);
  Buffers out(2);
  const float defaults[2] = {0, 0};
  sums.GetStrategy(out.data(), 0, 0, defaults);
  EXPECT_NEAR(out[0].data[1], 0.5f, 1e-4);
  EXPECT_NEAR(out[0].data[0], 1.0f, 1e-6);
  EXPECT_NEAR(out[1].data[2], 1.0f, 1e-6);
  sums.CloseSubtree(nullptr, 0, true)->EndWrite();
  sums.OpenSubtree(nullptr, 0, 8)->EndRead();
  Buffers again(2);
  sums.GetStrategy(again.data(), 0, 0, defaults);
  EXPECT_EQ(again.Values(0), out.Values(0));
  // Values set into a row are plain values: the row's exponent goes back to 0, else they would
  // count 2^e times against the other row.
  Buffers plain(1);
  plain.Set(0, {1, 1, 1, 1});
  ASSERT_TRUE(sums.SetActionValues(0, 0, 0, plain[0]));
  plain.Set(0, {0, 1, 3, 0});
  ASSERT_TRUE(sums.SetActionValues(0, 0, 1, plain[0]));
  EXPECT_EQ(sums.RowExponent(0, 0, 0), 0);
  sums.GetStrategy(out.data(), 0, 0, defaults);
  EXPECT_EQ(out.Values(0), std::vector<float>({1, 0.5f, 0.25f, 1}));
  sums.CloseSubtree(nullptr, 0, false);
}

// Rows that do not compress (short tail-heavy rows of large values) take more than two (four)
// bytes a value in the codes; the streams are sized for the worst case, so they fit.
TEST(CompressedRiverStorageTest, IncompressibleRowsFitTheStreams) {
  const RiverLayout layout = BuildRiverLayout(2, {std::vector<int32_t>(2000, 31)});
  std::mt19937 rng(21);
  for (int level : {1, 2})
    for (bool sixteen : {false, true}) {
      CompressedRiverStorage sums(&layout, false, sixteen, level);
      const int32_t hint = static_cast<int32_t>(sums.EntryCount(0));
      sums.OpenSubtree(nullptr, 0, hint);
      std::vector<std::vector<float>> rows;
      Buffers values(1);
      for (int32_t j = 0; j < 2000; ++j)
        for (int a = 0; a < 2; ++a) {
          std::vector<float> row(31);
          for (auto& v : row) v = float(sixteen ? 256 + rng() % 65280 : (1u << 24) + rng() % (1u << 30));
          values.Set(0, row);
          ASSERT_TRUE(sums.SetActionValues(0, j, a, values[0]));
          rows.push_back(row);
        }
      StorageStreamInterface* stream = sums.CloseSubtree(nullptr, 0, true);
      ASSERT_TRUE(stream->EndWrite()) << level << " " << sixteen;
      // More than 2 (level 2) or (n + 31) / 32 + 2 or 4 bytes a value (level 1).
      const int64_t tight = level == 2 ? 2 * int64_t{hint} : (hint + 31) / 32 + (sixteen ? 2 : 4) * int64_t{hint};
      EXPECT_GT(sums.CodedBytes(), tight) << level << " " << sixteen;
      sums.OpenSubtree(nullptr, 0, hint)->EndRead();
      for (int32_t j = 0; j < 2000; j += 97)
        for (int a = 0; a < 2; ++a)
          for (int h = 0; h < 31; ++h) {
            const double got = sixteen ? sums.OpenShortRow(0, j, a)[h] : sums.OpenIntRow(0, j, a)[h];
            ASSERT_EQ(got, std::trunc(rows[2 * j + a][h]));
          }
      sums.CloseSubtree(nullptr, 0, false);
    }
}

TEST(CompressedRiverStorageTest, ThirtyTwoBitSumsPastInt32KeepTheirShares) {
  const RiverLayout layout = BuildRiverLayout(3, {{2}});
  CompressedRiverStorage sums(&layout, false, false, 1);
  sums.OpenSubtree(nullptr, 0, 6);
  Buffers rows(1);
  for (int a = 0; a < 3; ++a) {
    rows.Set(0, {2.0e9f, 1.0f});
    ASSERT_TRUE(sums.SetActionValues(0, 0, a, rows[0]));
  }
  Buffers out(3);
  const float defaults[3] = {0, 0, 0};
  sums.GetStrategy(out.data(), 0, 0, defaults);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(out[a].data[0], 1.0f / 3, 1e-6);
    EXPECT_NEAR(out[a].data[1], 1.0f / 3, 1e-6);
  }
  sums.CloseSubtree(nullptr, 0, false);
}

// Save and Load through memory: lock records, exponents, streams and node scales come back; a
// subtree 0 that was never solved does not lose the others.
TEST(CompressedRiverStorageTest, StoredFormRoundTrips) {
  const RiverLayout layout = BuildRiverLayout(2, {{6, 4}, {5}});
  for (int level : {1, 2}) {
    CompressedRiverStorage sums(&layout, false, true, level);
    sums.LockRecord(1, 0)->flags = kLocked;
    sums.OpenSubtree(nullptr, 1, 10);
    Buffers strategies(2);
    strategies.Set(0, {1, 0, 0.25f, 0.5f, 1});
    strategies.Set(1, {0, 1, 0.75f, 0.5f, 0});
    for (int k = 0; k < 3; ++k) sums.AddAverageStrategy(1, 0, strategies.data(), 20000.0f);
    const std::vector<uint16_t> row(sums.OpenShortRow(1, 0, 0), sums.OpenShortRow(1, 0, 0) + 5);
    sums.CloseSubtree(nullptr, 1, true)->EndWrite();
    MemoryWriter writer;
    sums.Save(writer);

    CompressedRiverStorage loaded(&layout, false, true, level);
    MemoryReader reader(writer.bytes);
    reader.version = 11;
    loaded.Load(reader);
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_EQ(loaded.LockRecord(1, 0)->flags, kLocked);
    EXPECT_EQ(loaded.RowExponent(1, 0, 0), sums.RowExponent(1, 0, 0));
    loaded.OpenSubtree(nullptr, 1, 10)->EndRead();
    EXPECT_EQ(std::vector<uint16_t>(loaded.OpenShortRow(1, 0, 0), loaded.OpenShortRow(1, 0, 0) + 5), row);
    loaded.CloseSubtree(nullptr, 1, false);
    StorageStreamInterface* empty = loaded.OpenSubtree(nullptr, 0, 20);
    EXPECT_FALSE(empty->HasData());
    loaded.CloseSubtree(nullptr, 0, false);

    // Exponents of 32 or more are refused.
    std::vector<uint8_t> bad = writer.bytes;
    MemoryWriter locks;
    for (int c = 0; c < layout.node_count; ++c) WriteLockRecord(*sums.LockRecord(c < 2 ? 0 : 1, c < 2 ? c : 0), locks);
    bad[locks.bytes.size()] = 32;
    CompressedRiverStorage refused(&layout, false, true, level);
    MemoryReader bad_reader(bad);
    EXPECT_THROW(refused.Load(bad_reader), IOException);
  }

  CompressedRiverStorage regrets(&layout, true, false, 2);
  regrets.OpenSubtree(nullptr, 0, 20);
  Buffers node(1), actions(2);
  node.Set(0, std::vector<float>(6, 0));
  actions.Set(0, {5, 5, 5, 5, 5, 5});
  actions.Set(1, {-5, -5, -5, -5, -5, -5});
  regrets.UpdateRegrets(0, 0, node[0], actions.data(), nullptr, 1.0);
  regrets.CloseSubtree(nullptr, 0, true)->EndWrite();
  MemoryWriter writer;
  regrets.Save(writer);
  CompressedRiverStorage loaded(&layout, true, false, 2);
  MemoryReader reader(writer.bytes);
  reader.version = 11;
  loaded.Load(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(loaded.NodeScale(0, 0), regrets.NodeScale(0, 0));
  loaded.OpenSubtree(nullptr, 0, 20)->EndRead();
  EXPECT_GT(loaded.OpenShortRow(0, 0, 0)[0], 0);
  loaded.CloseSubtree(nullptr, 0, false);
}

// 32-bit strategy sums only ever add non-negative amounts, so a stream that decodes to a negative
// sum is damaged: the open fails and leaves the subtree closed, in a block of 32 values or a tail
// of either action's row. The fast code of level 1 cannot carry a negative word, so there the
// stored bytes are damaged (a largest sum's top byte gets its sign bit); the entropy code of level
// 2 carries one as set. The same rows with their largest and least sums open as they were.
TEST(CompressedRiverStorageTest, NegativeThirtyTwoBitSumsFailTheOpen) {
  const RiverLayout layout = BuildRiverLayout(2, {{40}});
  constexpr int32_t kLargest = 2147483520;  // the largest sum a row stores
  const auto saved = [&](int level, int32_t k, float value) {
    CompressedRiverStorage sums(&layout, false, false, level);
    sums.OpenSubtree(nullptr, 0, 80);
    Buffers row(1);
    for (int a = 0; a < 2; ++a) {
      std::vector<float> values(40, float(kLargest));
      values[0] = 0;  // the least sum, in each row
      if (k >= 0 && k / 40 == a) values[k % 40] = value;  // k -1: none
      row.Set(0, values);
      EXPECT_TRUE(sums.SetActionValues(0, 0, a, row[0]));
    }
    EXPECT_TRUE(sums.CloseSubtree(nullptr, 0, true)->EndWrite());
    MemoryWriter writer;
    sums.Save(writer);
    return writer.bytes;
  };
  const auto load = [&](int level, const std::vector<uint8_t>& bytes) {
    auto loaded = std::make_unique<CompressedRiverStorage>(&layout, false, false, level);
    MemoryReader reader(bytes);
    reader.version = 9;
    loaded->Load(reader);
    EXPECT_EQ(reader.Remaining(), 0u);
    return loaded;
  };
  for (int32_t k = 0; k < 80; ++k) {
    SCOPED_TRACE(::testing::Message() << "sum " << k);
    // Level 1: the k-th largest sum's top byte 0x7F in the stream becomes 0xFF (-128).
    std::vector<uint8_t> bytes = saved(1, -1, 0);
    const uint8_t largest[4] = {0x80, 0xFF, 0xFF, 0x7F};
    int32_t seen = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
      if (std::memcmp(bytes.data() + at, largest, 4) != 0) continue;
      if (seen++ == k - 1 - k / 40) bytes[at + 3] = 0xFF;
    }
    ASSERT_EQ(seen, 78);  // every sum but the two zeros, coded raw
    if (k % 40 != 0) {
      auto damaged = load(1, bytes);
      EXPECT_THROW(damaged->OpenSubtree(nullptr, 0, 80), std::runtime_error);
      EXPECT_FALSE(damaged->IsOpen(0));
    }
    // Level 2: the sum set negative.
    for (float negative : {-1.0f, -2147483648.0f}) {
      auto damaged = load(2, saved(2, k, negative));
      EXPECT_THROW(damaged->OpenSubtree(nullptr, 0, 80), std::runtime_error) << negative;
      EXPECT_FALSE(damaged->IsOpen(0));
    }
  }
  for (int level : {1, 2}) {
    auto kept = load(level, saved(level, -1, 0));
    kept->OpenSubtree(nullptr, 0, 80)->EndRead();
    for (int a = 0; a < 2; ++a) {
      const int32_t* row = kept->OpenIntRow(0, 0, a);
      EXPECT_EQ(row[0], 0);
      for (int h = 1; h < 40; ++h) ASSERT_EQ(row[h], kLargest) << level << " " << a << " " << h;
    }
    kept->CloseSubtree(nullptr, 0, false);
  }
}

// A stream whose coded data was damaged after framing checks: the open fails with an error and
// leaves the subtree closed.
TEST(CompressedRiverStorageTest, DamagedStreamsFailTheOpen) {
  const RiverLayout layout = BuildRiverLayout(2, {{300}});
  CompressedRiverStorage regrets(&layout, true, false, 1);
  regrets.OpenSubtree(nullptr, 0, 600);
  Buffers values(1);
  std::vector<float> v(300);
  for (int h = 0; h < 300; ++h) v[h] = float(h * 37 % 1000);
  values.Set(0, v);
  regrets.SetActionValues(0, 0, 0, values[0]);
  regrets.CloseSubtree(nullptr, 0, true)->EndWrite();
  MemoryWriter writer;
  regrets.Save(writer);
  std::vector<uint8_t> bytes = writer.bytes;
  // Fast stream form after the lock record (4 bytes) and the flag: committed, limit, size, bytes.
  const size_t committed_at = 4 + 1;
  int32_t committed;
  std::memcpy(&committed, bytes.data() + committed_at, 4);
  committed = 10;  // the code claims far fewer bytes than the blocks need
  std::memcpy(bytes.data() + committed_at, &committed, 4);
  int64_t size = 10;
  std::memcpy(bytes.data() + committed_at + 12, &size, 8);
  bytes.erase(bytes.begin() + static_cast<long>(committed_at + 20 + 10),
              bytes.begin() + static_cast<long>(bytes.size() - 4 * layout.node_count));
  CompressedRiverStorage loaded(&layout, true, false, 1);
  MemoryReader reader(bytes);
  reader.version = 11;
  loaded.Load(reader);
  EXPECT_THROW(loaded.OpenSubtree(nullptr, 0, 600), std::runtime_error);
  EXPECT_FALSE(loaded.IsOpen(0));
}

}  // namespace
}  // namespace skarvel::storage
