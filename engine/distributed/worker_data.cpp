/*
 * Packs one worker's part of the tree into a compressed payload and installs such a payload here.
 * It holds six float vectors per river key of the worker, then the transfer of each turn storage.
 * Nothing in it names a node, so both directions must walk the keys and storages in the same order
 * over an equal deal. Reading goes in stages: split records are staged and checked, the turn part
 * is checked, and the tree is written last, so refused data leaves it as it was.
 */
#include "engine/distributed/worker_data.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "engine/distributed/subgame_registry.h"
#include "engine/game_tree.h"
#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage/io/payload_compression.h"
#include "storage/stored_floats.h"

namespace skarvel::engine {

namespace {

using eval::FloatBuffer;

// Counts what would be written.
class CountingWriter final : public storage::BinaryWriter {
 public:
  // Drops the bytes and keeps their number, so a storage's transfer can be measured without memory
  // for it.
  void WriteBytes(const void*, size_t count) override { bytes += count; }
  uint64_t bytes = 0;
};

// The tree and registry this process dealt for its current workers.
GameTree& DealtTree() {
  // Under an older deal the river keys could name other subgames than the peer's, and the payload
  // would be laid out differently.
  if (!TreeMatchesWorkerIdentity() || game_tree == nullptr)
    throw WorkerDataError("no tree built for these workers");
  GameTree& tree = *game_tree;
  if (tree.forgotten_street >= 0 || (tree.flags & kIncompleteTree))
    throw WorkerDataError("the tree has forgotten streets");
  return tree;
}

const std::set<SubgameKey>& RiverKeys(const GameTree& tree, int32_t worker) {
  const SubgameRegistry& registry = tree.registry;
  // Also refuses any index when nothing was dealt, as the vector is then empty.
  if (worker < 0 || worker >= static_cast<int32_t>(registry.worker_river_keys.size()))
    throw WorkerDataError("no such worker");
  return registry.worker_river_keys[worker];
}

// The six buffers of a split record, in payload order.
std::array<FloatBuffer*, 6> SplitBuffers(SplitCardState& state) {
  // ReadWorkerData tells reach from values by position (k < 2), so the two reaches must stay in
  // front.
  return {&state.reach[0], &state.reach[1], &state.values[0], &state.values[1], &state.best_values[0],
          &state.best_values[1]};
}

SplitCardState& SplitState(GameTree& tree, const SubgameKey& key) {
  GameNode& node = tree.nodes[key.node];
  if (!node.split_states) throw WorkerDataError("a river root without split records");
  return node.split_states[key.turn_index];
}

// Every turn decision node in depth-first order (the node vector's order).
template <class Visit>
void ForEachTurnStorage(GameTree& tree, Visit visit) {
  for (int32_t i = 0; i < static_cast<int32_t>(tree.nodes.size()); ++i) {
    GameNode& node = tree.nodes[i];
    if (!node.IsDecision() || node.street != 2) continue;
    // Regrets go before averages, and a missing storage leaves no mark in the payload: both ends
    // must have the same storages.
    if (node.regret_storage) visit(*node.regret_storage, i);
    if (node.average_storage) visit(*node.average_storage, i);
  }
}

int32_t TurnHandCount(const GameTree& tree, int32_t turn) {
  return static_cast<int32_t>(tree.board_tables->turns[turn].hands.size());
}

}  // namespace

std::vector<uint8_t> WriteWorkerData(int32_t worker) {
  GameTree& tree = DealtTree();
  storage::MemoryWriter writer;
  for (const SubgameKey& key : RiverKeys(tree, worker)) {
    for (FloatBuffer* buffer : SplitBuffers(SplitState(tree, key))) {
      writer.WriteValue<int32_t>(buffer->count);
      // A buffer with a count but no data is written out as zeros, so the reader needs no case for
      // it; a count of 0 writes the count alone.
      for (int32_t i = 0; i < buffer->count; ++i) writer.WriteValue<float>(buffer->HasData() ? buffer->data[i] : 0.0f);
    }
  }
  ForEachTurnStorage(tree, [&](storage::StorageInterface& storage, int32_t node) {
    storage.WriteTransfer(writer, worker, node);
  });
  return storage::CompressBytes(writer.bytes);
}

void ReadWorkerData(int32_t worker, const std::vector<uint8_t>& payload) {
  GameTree& tree = DealtTree();
  const std::set<SubgameKey>& keys = RiverKeys(tree, worker);
  // The largest payload the tree can give: full split records, the turn storages
  // as they are here.
  CountingWriter turn_part;
  // A dry run of the writer on this tree. Its size serves both in the limit and as the exact
  // length expected of the turn part.
  ForEachTurnStorage(tree, [&](storage::StorageInterface& storage, int32_t node) {
    storage.WriteTransfer(turn_part, worker, node);
  });
  // Each key adds six full vectors: with 1128 hands that is 6 * (4 + 4512) = 27096 bytes.
  uint64_t limit = turn_part.bytes;
  for (const SubgameKey& key : keys)
    limit += 6 * (sizeof(int32_t) + sizeof(float) * static_cast<uint64_t>(TurnHandCount(tree, key.turn_index)));

  const std::vector<uint8_t> bytes = storage::DecompressBytes(payload, limit);
  storage::MemoryReader reader(bytes);
  // Everything is read and checked before the tree changes.
  std::vector<FloatBuffer> staged;
  try {
    for (const SubgameKey& key : keys) {
      // Called for its throw, so that a missing record is found before anything is assigned.
      SplitState(tree, key);  // the record exists
      const int32_t hands = TurnHandCount(tree, key.turn_index);
      for (int k = 0; k < 6; ++k) {
        const int32_t count = reader.ReadValue<int32_t>();
        if (count != 0 && count != hands) throw WorkerDataError("worker data does not fit the tree");
        FloatBuffer& buffer = staged.emplace_back(count);
        if (count == 0) continue;
        buffer.Resize(count, false);
        reader.ReadBytes(buffer.data, sizeof(float) * static_cast<size_t>(count));
        // Reach (the first two) is finite and never negative, values finite.
        if (k < 2 ? !storage::AllNonNegativeFinite(buffer.data, count) : !storage::AllFinite(buffer.data, count))
          throw WorkerDataError(k < 2 ? "worker data holds a negative or non-finite reach"
                                      : "worker data holds a non-finite value");
      }
    }
  } catch (const storage::IOException&) {
    throw WorkerDataError("worker data ends early");
  }
  // The split records vary in length, since empty vectors are allowed, but what follows them must
  // match this tree's turn storages to the byte.
  if (reader.Remaining() != turn_part.bytes) throw WorkerDataError("worker data does not fit the tree");
  try {
    // A copy, so that checking leaves reader at the start of the turn part for ReadTransfer below.
    storage::MemoryReader check = reader;
    ForEachTurnStorage(tree, [&](storage::StorageInterface& storage, int32_t node) {
      storage.CheckTransfer(check, worker, node);
    });
  } catch (const storage::IOException&) {
    throw WorkerDataError("worker data holds a negative or non-finite regret or strategy sum");
  }

  // staged was filled key by key, six buffers each, and is taken in that order: the third buffer
  // of the second key is staged[8].
  auto next = staged.begin();
  for (const SubgameKey& key : keys)
    for (FloatBuffer* buffer : SplitBuffers(SplitState(tree, key))) *buffer = std::move(*next++);
  ForEachTurnStorage(tree, [&](storage::StorageInterface& storage, int32_t node) {
    storage.ReadTransfer(reader, worker, node);
  });
}

}  // namespace skarvel::engine
