// The interface of every per-node storage: a decision node's regrets (primary
// storage) or strategy sums (secondary storage) on each board of the node.
//
// Sub-board indices (i, j): ignored on flop nodes (callers pass -1, -1); the turn
// index i on turn nodes; the subtree (turn index) i and river index j on river
// nodes. A = the node's action count, n = the hand count of the addressed board.
// An "array of A buffers" is A consecutive FloatBuffers, one per action in child
// order; a buffer without data stands for zeros.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"

namespace skarvel::eval {
struct FloatBuffer;
}

namespace skarvel::storage {

using eval::FloatBuffer;
struct ComboLockRecord;
class SubgameOwnership;
class StorageStreamInterface;  // the coded byte stream of a compressed river subtree

// Largest hand count of a board: every two-card combination.
inline constexpr int32_t kMaxBoardHands = 1326;

// Lengths of the equal-strength runs of a river board, weakest first.
using RunList = std::vector<int16_t>;

class StorageInterface {
 public:
  virtual ~StorageInterface() = default;

  // Gives the storage its value memory (zeroed, or zeroed on first touch);
  // false when the memory could not be obtained.
  virtual bool Allocate(int32_t node_index) = 0;
  virtual int32_t HandCount(int32_t i, int32_t j) const = 0;
  // out[a] receives the strategy of action a per hand; a hand whose values give
  // no strategy receives defaults[a].
  virtual void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) = 0;
  // Reach-weighted current strategy in one pass; false: use GetStrategy.
  virtual bool GetStrategyFused(FloatBuffer* out, const FloatBuffer* reach, int32_t i, int32_t j,
                                const float* defaults) {
    return false;
  }
  // Stores values as action a's stored quantity. False (and no change) when the
  // values' count is not the board's hand count; values without data store zeros.
  virtual bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) = 0;
  // Regret update of every action from the node values and the A action values;
  // the run list and scale serve the 16-bit storages only.
  virtual void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values,
                             const FloatBuffer* action_values, const RunList* runs, double scale) = 0;
  // Node value and regret update in one pass; false: nothing changed, compute
  // the node value and call UpdateRegrets.
  virtual bool UpdateRegretsFused(int32_t i, int32_t j, FloatBuffer& node_values,
                                  const FloatBuffer* action_values, const RunList* runs, double scale,
                                  const float* defaults) {
    return false;
  }
  // Adds weight x strategies to the sums of unlocked hands; nothing unless weight > 0.
  virtual void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) = 0;
  // Number of stored values: of the whole storage for i < 0, of subtree i where
  // the class distinguishes subtrees.
  virtual int64_t EntryCount(int32_t i) const = 0;
  // The stored form of tree files; the reader's version selects older forms.
  virtual void Save(BinaryWriter& writer) = 0;
  virtual void Load(BinaryReader& reader) = 0;
  // Make subtree i addressable / release it; both return the stream the next
  // storage of the same walk continues in (null for classes without streams).
  virtual StorageStreamInterface* OpenSubtree(StorageStreamInterface* stream, int32_t i,
                                              int32_t value_count_hint) {
    return nullptr;
  }
  virtual StorageStreamInterface* CloseSubtree(StorageStreamInterface* stream, int32_t i, bool modified) {
    return nullptr;
  }
  // Whether the values of subtree i can be read now: a storage that keeps its
  // subtrees coded holds them only while the subtree is open.
  virtual bool IsReadable(int32_t i) const { return true; }
  // The lock record of the addressed board; never null.
  virtual ComboLockRecord* LockRecord(int32_t i, int32_t j) = 0;
  virtual void Prefetch(int32_t i, int32_t j) {}
  // Whether the storage holds values for exactly the subtrees that the deal makes this
  // process's, for node_index (null: every subtree), as far as it keeps subtrees apart:
  // a storage that holds every subtree whoever solves it says yes. After Allocate.
  virtual bool HoldsExactly(const SubgameOwnership* ownership, int32_t node_index) const { return true; }
  // The values a worker's get_worker_data payload carries; river storages carry none.
  virtual void WriteTransfer(BinaryWriter& writer, int32_t worker, int32_t node_index) {}
  virtual void ReadTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) {}
  // Reads what ReadTransfer would and throws IOException for a value the storage never
  // holds, changing nothing: a payload comes from the network.
  virtual void CheckTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) const {}
};

}  // namespace skarvel::storage
