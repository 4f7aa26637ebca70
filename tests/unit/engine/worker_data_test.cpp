#include "engine/distributed/worker_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "engine/storage_alloc.h"
#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/payload_compression.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine {
namespace {

using Bytes = std::vector<uint8_t>;
using eval::FloatBuffer;

class CountingWriter final : public storage::BinaryWriter {
 public:
  void WriteBytes(const void*, size_t count) override { bytes += count; }
  uint64_t bytes = 0;
};

// A worker of two (equal weights) holding a flop tree whose turn storages and
// river split records are all filled with distinct random values.
class WorkerDataTest : public engine::testing::SolverTest {
 protected:
  void SetUp() override {
    SolverTest::SetUp();
    SetWorkerIdentity(0, {1, 1});
    engine::testing::BuildSpec spec;
    spec.records = engine::testing::Records(engine::testing::BetOrCheckFromFlop());
    Build(spec);
    ASSERT_TRUE(EnsureStorageAllocated(*game_tree));
    Fill(1234);
  }
  void TearDown() override {
    ResetWorkerIdentity();
    SolverTest::TearDown();
  }

  static GameTree& Tree() { return *game_tree; }

  template <class Visit>
  static void ForEachTurnStorage(Visit visit) {
    for (int32_t i = 0; i < static_cast<int32_t>(Tree().nodes.size()); ++i) {
      GameNode& node = Tree().nodes[i];
      if (!node.IsDecision() || node.street != 2) continue;
      visit(*node.regret_storage, i);
      if (node.average_storage) visit(*node.average_storage, i);
    }
  }

  static std::vector<SubgameKey> AllRiverKeys() {
    std::vector<SubgameKey> keys;
    for (int32_t i = 0; i < static_cast<int32_t>(Tree().nodes.size()); ++i)
      if (IsRiverRoot(Tree(), i))
        for (int32_t t = 0; t < static_cast<int32_t>(Tree().board_tables->turns.size()); ++t) keys.push_back({t, i});
    return keys;
  }

  // Random values everywhere a worker's data goes (zeros with seed 0).
  void Fill(uint32_t seed) {
    std::mt19937 random(seed);
    auto value = [&] { return seed == 0 ? 0.0f : static_cast<float>(random() % 100000) * 0.001f; };
    for (const SubgameKey& key : AllRiverKeys()) {
      SplitCardState& state = Tree().nodes[key.node].split_states[key.turn_index];
      const int32_t hands = static_cast<int32_t>(Tree().board_tables->turns[key.turn_index].hands.size());
      for (FloatBuffer* buffer : {&state.reach[0], &state.reach[1], &state.values[0], &state.values[1],
                                  &state.best_values[0], &state.best_values[1]}) {
        buffer->Release();
        buffer->count = hands;
        buffer->Resize(hands, false);
        for (int32_t h = 0; h < hands; ++h) buffer->data[h] = value();
      }
    }
    for (int32_t w = 0; w < 2; ++w) {
      ForEachTurnStorage([&](storage::StorageInterface& storage, int32_t node) {
        CountingWriter size;
        storage.WriteTransfer(size, w, node);
        storage::MemoryWriter values;
        for (uint64_t k = 0; k < size.bytes / 4; ++k) values.WriteValue<float>(value());
        const std::vector<uint8_t> bytes = values.TakeBytes();
        storage::MemoryReader reader(bytes);
        storage.ReadTransfer(reader, w, node);
      });
    }
  }

  // Everything a worker's data holds, read back raw.
  static std::vector<uint8_t> Snapshot() {
    storage::MemoryWriter writer;
    for (const SubgameKey& key : AllRiverKeys()) {
      SplitCardState& state = Tree().nodes[key.node].split_states[key.turn_index];
      for (FloatBuffer* buffer : {&state.reach[0], &state.reach[1], &state.values[0], &state.values[1],
                                  &state.best_values[0], &state.best_values[1]}) {
        writer.WriteValue<int32_t>(buffer->count);
        if (buffer->HasData()) writer.WriteBytes(buffer->data, 4 * static_cast<size_t>(buffer->count));
      }
    }
    for (int32_t w = 0; w < 2; ++w)
      ForEachTurnStorage([&](storage::StorageInterface& storage, int32_t node) { storage.WriteTransfer(writer, w, node); });
    return writer.TakeBytes();
  }
};

// The two workers' payloads cover every split record and every turn card of every
// turn node exactly once: written, cleared and read back, they restore all of it.
TEST_F(WorkerDataTest, TwoWorkersPayloadsCoverEverythingOnce) {
  const SubgameRegistry& registry = game_tree->registry;
  std::set<SubgameKey> both(registry.worker_river_keys[0].begin(), registry.worker_river_keys[0].end());
  for (const SubgameKey& key : registry.worker_river_keys[1]) EXPECT_TRUE(both.insert(key).second);
  const std::vector<SubgameKey> all = AllRiverKeys();
  EXPECT_EQ(both, std::set<SubgameKey>(all.begin(), all.end()));
  EXPECT_FALSE(registry.worker_river_keys[0].empty());
  EXPECT_FALSE(registry.worker_river_keys[1].empty());

  const std::vector<uint8_t> original = Snapshot();
  const Bytes first = WriteWorkerData(0);
  const Bytes second = WriteWorkerData(1);
  Fill(0);
  EXPECT_NE(Snapshot(), original);
  ReadWorkerData(0, first);
  ReadWorkerData(1, second);
  EXPECT_EQ(Snapshot(), original);
}

// A payload that does not fit the tree is refused before anything changes.
TEST_F(WorkerDataTest, DamagedPayloadChangesNothing) {
  const Bytes payload = WriteWorkerData(1);
  const Bytes raw = storage::DecompressBytes(payload, 1u << 30);
  Fill(99);
  const std::vector<uint8_t> before = Snapshot();
  Bytes longer = raw, shorter(raw.begin(), raw.end() - 4), wrong_count = raw;
  longer.push_back(0);
  const int32_t bad = 7;
  std::memcpy(wrong_count.data(), &bad, 4);
  for (const Bytes& damaged : {longer, shorter, wrong_count}) {
    EXPECT_ANY_THROW(ReadWorkerData(1, storage::CompressBytes(damaged)));
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_THROW(ReadWorkerData(1, Bytes{1, 2, 3}), storage::PayloadError);
  EXPECT_THROW(ReadWorkerData(2, payload), WorkerDataError);
  EXPECT_EQ(Snapshot(), before);
}

// A payload comes from the network: a reach that is negative or not finite, a value that is not
// finite, or a turn regret or strategy sum that is negative or not finite (values the solver never
// keeps) is refused before anything changes, wherever it stands: the first or last value of each
// split array, the first or last float of the turn storages' part. Values of any sign, reach and
// sums of 0, -0, the least and the largest float are taken as they stand.
TEST_F(WorkerDataTest, NegativeOrNonFiniteValuesAreRefused) {
  const Bytes raw = storage::DecompressBytes(WriteWorkerData(1), 1u << 30);
  // Where the values of each split array of the first subgame begin, and the turn part.
  struct Array {
    int k;
    size_t first;
    int32_t count;
  };
  std::vector<Array> arrays;
  size_t at = 0;
  for (size_t key = 0; key < game_tree->registry.worker_river_keys[1].size(); ++key) {
    for (int k = 0; k < 6; ++k) {
      int32_t count;
      std::memcpy(&count, raw.data() + at, 4);
      at += 4;
      if (key == 0) arrays.push_back({k, at, count});
      at += 4 * static_cast<size_t>(count);
    }
  }
  const size_t turn_first = at;
  ASSERT_GT(raw.size(), turn_first);
  for (const Array& array : arrays) ASSERT_GT(array.count, 0);

  constexpr float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kLeast = std::numeric_limits<float>::denorm_min(), kMax = std::numeric_limits<float>::max();
  const std::vector<float> bad_reach = {kNaN, kInf, -kInf, -0.25f, -kLeast}, bad_value = {kNaN, kInf, -kInf};
  const std::vector<float> kept_reach = {0.0f, -0.0f, kLeast, kMax}, kept_value = {-12.5f, -kMax, kMax, 0.0f};
  struct Place {
    std::string name;
    size_t offset;
    bool reach_like;  // reach or a turn storage's value: never negative
  };
  std::vector<Place> places;
  for (const Array& array : arrays)
    for (const size_t h : {size_t{0}, static_cast<size_t>(array.count - 1)})
      places.push_back({"array " + std::to_string(array.k) + " hand " + std::to_string(h), array.first + 4 * h,
                        array.k < 2});
  places.push_back({"first turn float", turn_first, true});
  places.push_back({"last turn float", raw.size() - 4, true});

  Fill(99);
  const std::vector<uint8_t> before = Snapshot();
  const auto planted = [&](const Place& place, float value) {
    Bytes bytes = raw;
    std::memcpy(bytes.data() + place.offset, &value, 4);
    return bytes;
  };
  for (const Place& place : places) {
    for (float value : place.reach_like ? bad_reach : bad_value) {
      SCOPED_TRACE(::testing::Message() << place.name << ": " << value);
      EXPECT_THROW(ReadWorkerData(1, storage::CompressBytes(planted(place, value))), WorkerDataError);
      EXPECT_EQ(Snapshot(), before);
    }
  }
  // Taken: the worker's part written again is the payload taken, bit for bit.
  for (const Place& place : places) {
    for (float value : place.reach_like ? kept_reach : kept_value) {
      SCOPED_TRACE(::testing::Message() << place.name << ": " << value);
      const Bytes bytes = planted(place, value);
      ReadWorkerData(1, storage::CompressBytes(bytes));
      EXPECT_EQ(storage::DecompressBytes(WriteWorkerData(1), 1u << 30), bytes);
    }
  }
}

// Without a tree dealt since this process's part last changed there is no data.
TEST_F(WorkerDataTest, NeedsATreeBuiltSinceInitWorker) {
  SetWorkerIdentity(1, {1, 1});
  EXPECT_THROW(WriteWorkerData(1), WorkerDataError);
}

}  // namespace
}  // namespace skarvel::engine
