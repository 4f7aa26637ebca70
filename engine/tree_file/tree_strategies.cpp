#include "engine/tree_file/tree_strategies.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/node_storage.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/split_subgames.h"
#include "engine/storage_alloc.h"
#include "eval/float_buffer.h"
#include "storage/io/io_exception.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"
#include "storage/stored_floats.h"

namespace skarvel::engine {

namespace {

using eval::FloatBuffer;
using storage::BinaryReader;
using storage::ThrowCorruptData;

// Scale of the int16 reach values and of the coded split values.
constexpr double kReachUnit = 0.006666666666666667;
constexpr double kValueUnit = 0.01;
constexpr float kSavedStrategyTotal = 1000.0f;

int32_t EntryCount(const GameNode& node) { return node.street == kTurnStreet ? 1 : kTurnCards; }

// The hand count of entry e's arrays: the root list at a turn root, turn e's list at
// a river root (0 for an entry without a turn record: its arrays must be empty).
int32_t EntryHandCount(const GameTree& tree, const GameNode& node, int32_t e) {
  const cards::BoardTables& tables = *tree.board_tables;
  if (node.street == kTurnStreet) return static_cast<int32_t>(tables.hands.size());
  return e < static_cast<int32_t>(tables.turns.size()) ? static_cast<int32_t>(tables.turns[e].hands.size()) : 0;
}

bool KeepsSplitRecords(const GameTree& tree, const GameNode& node, int32_t version) {
  const int32_t f = tree.forgotten_street;
  return node.split_states != nullptr && (f < 0 || node.street <= f || version < 3);
}

// A stored array length: the entry's hand count, or 0 for an array without values.
int32_t CheckedLength(int32_t length, int32_t hand_count) {
  if (length != 0 && length != hand_count)
    ThrowCorruptData("split array of " + std::to_string(length) + " values, board of " + std::to_string(hand_count));
  return length;
}

// count values of type T, each converted to float as value x scale (in double).
template <class T>
void ReadArray(BinaryReader& reader, FloatBuffer& out, int32_t count, double scale) {
  out.Release();
  out.count = 0;
  if (count == 0) return;
  std::vector<T> values(count);
  reader.ReadBytes(values.data(), sizeof(T) * values.size());
  out.Resize(count, false);
  for (int32_t k = 0; k < count; ++k) out.data[k] = static_cast<float>(static_cast<double>(values[k]) * scale);
}

template <class T>
void ReadCountedArray(BinaryReader& reader, FloatBuffer& out, int32_t hand_count, double scale) {
  ReadArray<T>(reader, out, CheckedLength(reader.ReadValue<int32_t>(), hand_count), scale);
}

// The solver's reach is finite and never negative, its values finite: a record read from
// a file that holds anything else is refused (checked on the floats the arrays hold).
void CheckSplitRecord(const SplitCardState& entry, bool with_values) {
  for (const FloatBuffer& reach : entry.reach)
    if (reach.HasData() && !storage::AllNonNegativeFinite(reach.data, reach.count))
      ThrowCorruptData("negative or non-finite split reach");
  if (!with_values) return;
  for (const FloatBuffer* values : {&entry.values[0], &entry.values[1], &entry.best_values[0], &entry.best_values[1]})
    if (values->HasData() && !storage::AllFinite(values->data, values->count))
      ThrowCorruptData("non-finite split value");
}

void ReadSplitRecord(BinaryReader& reader, SplitCardState& entry, int32_t hand_count) {
  const int32_t version = reader.version;
  if (version < 4) {
    FloatBuffer* arrays[6] = {&entry.reach[0],  &entry.reach[1],       &entry.values[0],
                              &entry.values[1], &entry.best_values[0], &entry.best_values[1]};
    for (FloatBuffer* array : arrays) {
      if (version < 2) ReadCountedArray<double>(reader, *array, hand_count, 1.0);
      else ReadCountedArray<float>(reader, *array, hand_count, 1.0);
    }
  } else {
    for (int p = 0; p < 2; ++p) entry.path_reach[p] = reader.ReadValue<uint8_t>() != 0;
    for (int p = 0; p < 2; ++p)
      if (!entry.path_reach[p]) ReadCountedArray<int16_t>(reader, entry.reach[p], hand_count, kReachUnit);
  }
  // From version 4 on the values come later, in whole hundredths: always finite.
  CheckSplitRecord(entry, version < 4);
  entry.no_accumulate = reader.ReadValue<uint8_t>() != 0;
  entry.resolved_mask = reader.ReadValue<uint64_t>();
}

// The four value arrays of a record, in file order.
FloatBuffer* ValueArray(SplitCardState& entry, int k) {
  return k < 2 ? &entry.values[k] : &entry.best_values[k - 2];
}

template <class Visit>
void ForEachKeptRecord(GameTree& tree, int32_t version, Visit visit) {
  for (GameNode& node : tree.nodes) {
    if (!KeepsSplitRecords(tree, node, version)) continue;
    for (int32_t e = 0; e < EntryCount(node); ++e) visit(node, e);
  }
}

// "#progress %d" lines: each percentage once, rising.
class Progress {
 public:
  explicit Progress(size_t total) : total_(total), on_(ui_notifications_enabled.load(std::memory_order_relaxed)) {}
  void Report(size_t done) {
    if (!on_ || total_ == 0) return;
    const double share = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
    Print(static_cast<int>(std::min(std::max(share, 0.0), 100.0)));
  }
  void Finish() {
    if (on_ && last_ < 100) Print(100);
  }

 private:
  void Print(int percent) {
    if (percent <= last_) return;
    last_ = percent;
    LogLine("#progress " + std::to_string(percent) + "\n");
  }
  size_t total_;
  bool on_;
  int last_ = -1;
};

void ReadSavedValues(GameTree& tree, BinaryReader& reader) {
  std::unique_ptr<storage::SaveDecompressor> decompressor = storage::OpenSaveDecompressor(reader);
  std::vector<int32_t> codes(storage::kMaxBlockValues);
  ForEachKeptRecord(tree, reader.version, [&](GameNode& node, int32_t e) {
    for (int k = 0; k < 4; ++k) {
      FloatBuffer& array = *ValueArray(node.split_states[e], k);
      decompressor->ReadBlock32(codes.data(), nullptr, array.count);
      for (int32_t h = 0; h < array.count; ++h) {
        const uint32_t x = static_cast<uint32_t>(codes[h]);
        const int32_t value = static_cast<int32_t>((x >> 1) ^ (0u - (x & 1)));
        array.data[h] = static_cast<float>(static_cast<double>(value) * kValueUnit);
      }
    }
  });
}

void ReadSavedStrategies(GameTree& tree, BinaryReader& reader) {
  std::unique_ptr<storage::SaveDecompressor> decompressor = storage::OpenSaveDecompressor(reader);
  const int32_t turns = static_cast<int32_t>(tree.board_tables->turns.size());
  for (GameNode& node : tree.nodes) {
    if (node.street >= tree.forgotten_street) continue;
    if (node.street == 1) {
      LoadSavedNodeStrategy(node, *decompressor, -1);
    } else {
      for (int32_t t = 0; t < turns; ++t) LoadSavedNodeStrategy(node, *decompressor, t);
    }
  }
  StoreSplitReach(tree, tree.forgotten_street);
}

const storage::RiverLayout* LayoutOf(const GameTree& tree, const GameNode& node) {
  const size_t actions = node.children.size();
  return actions < tree.river_layouts.size() ? tree.river_layouts[actions].get() : nullptr;
}

// Whether a file written from a tree that kept river strategy sums holds them for
// this node (after its regrets).
bool HasRiverSumsPlace(const GameTree& tree, const GameNode& node) {
  return node.street == 3 && node.regret_storage != nullptr && tree.average_mode != 0;
}

// The sums of a river node of a tree that keeps none: read into a storage of the class
// the file wrote them from, which is then dropped.
void SkipRiverSums(GameTree& tree, const GameNode& node, int32_t index, BinaryReader& reader) {
  uint64_t uncounted_entries[4] = {0, 0, 0, 0};
  NodeStorageContext context = TreeStorageContext(tree);
  context.storage_entries = uncounted_entries;
  context.river_strategy = true;
  GameNode scratch;
  scratch.kind = node.kind;
  scratch.street = node.street;
  scratch.children = node.children;  // the action count
  if (!CreateNodeStorage(scratch, LayoutOf(tree, node), context) || scratch.average_storage == nullptr)
    ThrowCorruptData("river strategy sums of no known storage");
  if (!scratch.average_storage->Allocate(index)) throw std::bad_alloc();
  scratch.average_storage->Load(reader);
}

// Sums the file does not hold stay as a new tree's, with the locks its regrets read:
// locks are set on both storages of a node, and the sums' own keep a locked hand's
// sums from growing.
void KeepRiverSumsEmpty(const GameTree& tree, GameNode& node) {
  const storage::RiverLayout* layout = LayoutOf(tree, node);
  if (layout == nullptr) return;
  for (int32_t i = 0; i < layout->subtree_count; ++i)
    for (int32_t j = 0; j < layout->subtrees[i].node_count; ++j)
      storage::CopyLockRecord(*node.regret_storage->LockRecord(i, j), *node.average_storage->LockRecord(i, j));
}

void ReadRiverSums(GameTree& tree, GameNode& node, int32_t index, BinaryReader& reader,
                   RiverSumsReading& river_sums) {
  river_sums.reached = true;
  if (!river_sums.in_file) {
    if (node.average_storage) KeepRiverSumsEmpty(tree, node);
  } else if (node.average_storage) {
    node.average_storage->Load(reader);
  } else {
    SkipRiverSums(tree, node, index, reader);
  }
}

}  // namespace

void LoadSavedNodeStrategy(GameNode& node, storage::SaveDecompressor& decompressor, int32_t i) {
  storage::StorageInterface* storage = node.regret_storage.get();
  if (storage == nullptr) return;
  const int32_t n = storage->HandCount(i, -1);
  const int32_t actions = node.ActionCount();
  if (n > storage::kMaxBoardHands) ThrowCorruptData("board of " + std::to_string(n) + " hands");
  std::vector<uint16_t> saved(n);
  FloatBuffer left;
  left.Resize(n, false);
  std::fill(left.data, left.data + n, kSavedStrategyTotal);
  FloatBuffer row;
  row.Resize(n, false);
  for (int32_t a = 0; a + 1 < actions; ++a) {
    decompressor.ReadBlock16(saved.data(), nullptr, n);
    for (int32_t h = 0; h < n; ++h) row.data[h] = static_cast<float>(saved[h]);
    storage->SetActionValues(i, -1, a, row);
    left.Subtract(row);
  }
  left.ClampMin(0.0f);
  storage->SetActionValues(i, -1, actions - 1, left);
}

void ReadTreeStrategies(GameTree& tree, BinaryReader& reader, bool tree_file_flag, RiverSumsReading& river_sums) {
  if (!EnsureStorageAllocated(tree)) throw std::bad_alloc();
  const int32_t version = reader.version;
  const int32_t forgotten = tree.forgotten_street;
  Progress progress(tree.nodes.size());
  progress.Report(0);

  const int32_t iterations = reader.ReadValue<int32_t>();
  if (iterations < 0) ThrowCorruptData("iteration count " + std::to_string(iterations));
  tree.iterations = iterations;

  for (size_t index = 0; index < tree.nodes.size(); ++index) {
    GameNode& node = tree.nodes[index];
    if (KeepsSplitRecords(tree, node, version)) {
      for (int32_t e = 0; e < EntryCount(node); ++e)
        ReadSplitRecord(reader, node.split_states[e], EntryHandCount(tree, node, e));
    }
    if (forgotten < 0 || version <= 3) {
      if (node.regret_storage) node.regret_storage->Load(reader);
      if (HasRiverSumsPlace(tree, node)) ReadRiverSums(tree, node, static_cast<int32_t>(index), reader, river_sums);
      else if (node.average_storage) node.average_storage->Load(reader);
    }
    progress.Report(index + 1);
  }

  if (version >= 4) {
    ForEachKeptRecord(tree, version, [&](GameNode& node, int32_t e) {
      const int32_t hand_count = EntryHandCount(tree, node, e);
      int32_t sizes[4];
      reader.ReadBytes(sizes, sizeof sizes);
      for (int k = 0; k < 4; ++k) {
        FloatBuffer& array = *ValueArray(node.split_states[e], k);
        array.Release();
        array.count = CheckedLength(sizes[k], hand_count);
        if (array.count > 0) array.EnsureAllocated(true);
      }
    });
    if (!tree_file_flag) ReadSavedValues(tree, reader);
    if (forgotten >= 0) ReadSavedStrategies(tree, reader);
  }
  progress.Finish();
}

void LoadSolverState(GameTree& tree, const SolverHeader& header, BinaryReader& reader, bool tree_file_flag,
                     RiverSumsReading& river_sums) {
  ApplySolverHeader(tree, header);
  const int32_t forgotten = tree.forgotten_street;
  if (forgotten >= 0) {
    for (GameNode& node : tree.nodes) {
      if (node.street < forgotten) continue;
      node.regret_storage.reset();
      node.average_storage.reset();
      node.allocated = 0;
    }
  }
  ReadTreeStrategies(tree, reader, tree_file_flag, river_sums);
  if (forgotten < 0) return;
  for (GameNode& node : tree.nodes) {
    if (node.street < forgotten || !node.split_states) continue;
    for (int32_t e = 0; e < EntryCount(node); ++e) node.split_states[e].resolved_mask = 0;
  }
}

}  // namespace skarvel::engine
