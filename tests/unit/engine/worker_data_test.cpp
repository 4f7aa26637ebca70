#include "engine/distributed/worker_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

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

// Without a tree dealt since this process's part last changed there is no data.
TEST_F(WorkerDataTest, NeedsATreeBuiltSinceInitWorker) {
  SetWorkerIdentity(1, {1, 1});
  EXPECT_THROW(WriteWorkerData(1), WorkerDataError);
}

}  // namespace
}  // namespace skarvel::engine
