/*
 * Changes and reads the strategy and locks of one decision node on one board. An edit finds its
 * target, takes solver_mutex, writes to the node's storages, reports itself to NoteTreeEdit and
 * marks the results stale; the lock read works under a QuerySnapshot and marks nothing. Values
 * arrive for all combinations in the user's suits and pass through HandValues to become one float
 * per hand of the board. A board is locked either whole or hand by hand, and setting one kind
 * removes the other.
 */
#include "engine/query/node_edits.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cards/combos.h"
#include "engine/distributed/spot_digest.h"
#include "engine/forgotten_streets.h"
#include "engine/node_board.h"
#include "engine/solver_pass.h"
#include "engine/traverse/combo_results.h"
#include "engine/traverse/traversal_context.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

// The node's decision record and its board for an edit or a lock read.
struct EditTarget {
  // Both pointers lead into the global tree, so a target is good only as long as that tree and its
  // node list stay in place.
  GameTree* tree = nullptr;
  GameNode* node = nullptr;
  cards::BoardIndices board;
};

// Fills out only on success. With allocate false it leaves the storages as they are, which
// suffices for an edit that touches nothing but the lock record.
QueryStatus FindTarget(int32_t node, int32_t turn_card, int32_t river_card, bool allocate, EditTarget& out) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  if (node < 0 || node >= static_cast<int32_t>(tree->nodes.size()) || !tree->nodes[node].IsDecision())
    return QueryStatus::kBadNode;
  if (allocate && !AllocateStorageLocked(*tree)) return QueryStatus::kOutOfMemory;
  const std::optional<cards::BoardIndices> board = MapNodeBoard(*tree, node, turn_card, river_card);
  if (!board) return QueryStatus::kBadBoard;
  out = {tree, &tree->nodes[node], *board};
  return QueryStatus::kOk;
}

// The values in the tree's suits, one float per hand of the node's board.
eval::FloatBuffer HandValues(const EditTarget& target, const double* values, int32_t turn_card, int32_t river_card) {
  const GameTree& tree = *target.tree;
  const std::vector<double> canonical =
      cards::CanonicalizeRange(tree.flop_mask, (tree.flags & kIsomorphismOn) != 0, values, turn_card, river_card);
  eval::FloatBuffer out;
  // The suits are converted first because the hand list is in the tree's suits; combinations the
  // board blocks have no place in it and drop out here.
  NodeRangeVector(out, *tree.board_tables, canonical.data(), target.board.turn, target.board.river);
  return out;
}

// Replaces a whole lock by a mask with one byte per hand. An existing mask is reused when its
// length fits, since the loop rewrites every entry.
void SetComboMask(storage::ComboLockRecord& record, const eval::FloatBuffer& values) {
  record.flags = (record.flags & ~storage::kLocked) | storage::kComboLocked;
  if (!record.mask || record.hand_count != values.count) record.mask = std::make_unique<uint8_t[]>(values.count);
  record.hand_count = values.count;
  // Locked: a value below or above 0 (NaN is neither).
  for (int32_t i = 0; i < values.count; ++i) {
    // A buffer without data counts as all zeros and locks nothing. The values 0.5, 0, -1 and NaN
    // give the mask 1, 0, 1, 0.
    const float value = values.HasData() ? values.data[i] : 0.0f;
    record.mask[i] = value < 0.0f || value > 0.0f ? 1 : 0;
  }
}

// The mask is dropped for lock false as well, so unlocking a board also clears the locks of its
// single hands.
void SetWholeLock(storage::ComboLockRecord& record, bool lock) {
  if (record.flags & storage::kComboLocked) {
    record.mask.reset();
    record.hand_count = 0;
    record.flags &= ~storage::kComboLocked;
  }
  record.flags = lock ? (record.flags | storage::kLocked) : (record.flags & ~storage::kLocked);
}

}  // namespace

QueryStatus SetNodeStrategy(int32_t node, int32_t action, int32_t turn_card, int32_t river_card,
                            const double* values) {
  EditTarget target;
  if (const QueryStatus status = FindTarget(node, turn_card, river_card, true, target); status != QueryStatus::kOk)
    return status;
  GameNode& record = *target.node;
  if (action < 0 || action >= record.ActionCount()) return QueryStatus::kBadNode;
  eval::FloatBuffer scaled = HandValues(target, values, turn_card, river_card);
  // Only the copy for the storage is scaled; NoteTreeEdit below gets the caller's values as they
  // came.
  for (int32_t i = 0; i < scaled.count; ++i) scaled.data[i] *= 1000.0f;

  std::lock_guard lock(solver_mutex);
  // Tested with solver_mutex held, so no other holder of the mutex can take the storage away
  // between this test and its use.
  if (record.regret_storage == nullptr) return QueryStatus::kNoStorage;
  {
    NodeSubtreeScope open(*target.tree, record, target.board.turn, true);
    SetStrategyValues(record, target.board.turn, target.board.river, action, scaled,
                      QueryAveragingBegun(*target.tree, 0));
    // The results describe the old strategies also when the values cannot be kept.
    MarkResultsStaleLocked(*target.tree);
    open.Close();
  }
  // The keys hold table records, not card numbers, with -1 for a street the node has not reached.
  // An exception in the block above skips the note, so only completed edits are reported.
  const int32_t keys[] = {node, target.board.turn, target.board.river, action};
  NoteTreeEdit(*target.tree, "strategy", keys, std::span<const double>(values, cards::kComboCount));
  MarkResultsStaleLocked(*target.tree);
  return QueryStatus::kOk;
}

QueryStatus SetComboLocks(int32_t node, int32_t turn_card, int32_t river_card, const double* values) {
  EditTarget target;
  if (const QueryStatus status = FindTarget(node, turn_card, river_card, true, target); status != QueryStatus::kOk)
    return status;
  GameNode& record = *target.node;
  const eval::FloatBuffer hands = HandValues(target, values, turn_card, river_card);

  std::lock_guard lock(solver_mutex);
  if (record.regret_storage == nullptr) return QueryStatus::kNoStorage;
  {
    NodeSubtreeScope open(*target.tree, record, target.board.turn, false);
    // Both storages keep a lock record of their own and get the same mask, so that regrets and
    // strategy sums agree on which hands are locked. A node may have no average storage.
    SetComboMask(*record.regret_storage->LockRecord(target.board.turn, target.board.river), hands);
    if (record.average_storage)
      SetComboMask(*record.average_storage->LockRecord(target.board.turn, target.board.river), hands);
    open.Close();
  }
  const int32_t keys[] = {node, target.board.turn, target.board.river};
  NoteTreeEdit(*target.tree, "combo locks", keys, std::span<const double>(values, cards::kComboCount));
  MarkResultsStaleLocked(*target.tree);
  return QueryStatus::kOk;
}

QueryStatus SetNodeLock(int32_t node, int32_t turn_card, int32_t river_card, bool lock) {
  EditTarget target;
  // Passes false for allocation and opens no subtree scope, because only flags and the mask change
  // here, not stored strategy values.
  if (const QueryStatus status = FindTarget(node, turn_card, river_card, false, target); status != QueryStatus::kOk)
    return status;
  GameNode& record = *target.node;
  std::lock_guard guard(solver_mutex);
  if (record.regret_storage == nullptr) return QueryStatus::kNoStorage;
  SetWholeLock(*record.regret_storage->LockRecord(target.board.turn, target.board.river), lock);
  if (record.average_storage)
    SetWholeLock(*record.average_storage->LockRecord(target.board.turn, target.board.river), lock);
  // The last key tells locking from unlocking, as this edit has no values to report.
  const int32_t keys[] = {node, target.board.turn, target.board.river, lock ? 1 : 0};
  NoteTreeEdit(*target.tree, "lock", keys, {});
  MarkResultsStaleLocked(*target.tree);
  return QueryStatus::kOk;
}

QueryStatus GetLockedCombos(int32_t node, int32_t turn_card, int32_t river_card, double* out) {
  // Taken before FindTarget so that the target is found and read under the same snapshot.
  const QuerySnapshot snapshot;
  EditTarget target;
  if (const QueryStatus status = FindTarget(node, turn_card, river_card, true, target); status != QueryStatus::kOk)
    return status;
  GameTree& tree = *target.tree;
  GameNode& record = *target.node;
  ResolveForgottenAncestor(tree, node, target.board.turn, target.board.river, false);

  eval::FloatBuffer locked;
  {
    if (record.regret_storage == nullptr) return QueryStatus::kNoStorage;
    NodeSubtreeScope open(tree, record, target.board.turn, false);
    const storage::ComboLockRecord& locks = *record.regret_storage->LockRecord(target.board.turn, target.board.river);
    locked.count = BoardHandCount(tree, target.board.turn, target.board.river);
    locked.EnsureAllocated(true);
    // Without a mask every hand stays 0. That includes a board under a whole lock, whose mask
    // SetWholeLock removed; NodeLockText is where that lock shows.
    if (locks.mask) {
      // The smaller count keeps the copy inside both arrays; hands past the end of the mask read
      // as unlocked.
      const int32_t n = std::min(locked.count, locks.hand_count);
      for (int32_t i = 0; i < n; ++i) locked.data[i] = locks.mask[i];
    }
    open.Close();
  }
  const std::vector<float> floats =
      NodeComboArrays(*tree.board_tables, locked, target.board.turn, target.board.river, eval::kNaNOutsideHandList);
  ExpandIsomorphicValues(tree, out, floats.data(), turn_card, river_card);
  return QueryStatus::kOk;
}

}  // namespace skarvel::engine
