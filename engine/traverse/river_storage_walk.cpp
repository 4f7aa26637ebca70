/*
 * Decodes the stored rows of river decision nodes before a traversal and codes them back after it,
 * in one round for the regrets and one for the strategy sums. An opening round totals the entries
 * per player, walks the nodes depth first while handing each player's stream cursor from storage
 * to storage, and then ends the reads, which is where damage shows. A closing round repeats the
 * walk and ends the writes. Failed opens are undone and thrown, while failed closes are reported
 * by a flag or a count on the tree.
 */
#include "engine/traverse/river_storage_walk.h"

#include <stdexcept>

#include "engine/traverse/averaging.h"
#include "storage/storage_interface.h"
#include "storage/storage_stream.h"

namespace skarvel::engine {

namespace {

enum class Which { kPrimary, kAverage };

storage::StorageInterface* Storage(GameNode& node, Which which) {
  return which == Which::kPrimary ? node.regret_storage.get() : node.average_storage.get();
}

// Whether the strategy-sum storages open too. River nodes have them as the tree's
// river strategies say (enable_river_strategy when its storages were made).
bool AverageStoragesTakePart(const GameTree& tree, bool all, bool sums) {
  return all || (AveragingBegun(tree) && sums && tree.river_strategy != 0);
}

// Totals each player's entries for OpenSubtree. It has to visit the nodes Walk visits and pass
// over missing storages as Step does, or the totals would not fit what is opened.
void RiverStorageSizes(GameTree& tree, GameNode& node, int32_t turn, Which which, int64_t counts[2]) {
  if (!node.IsDecision()) return;
  if (node.street == 3) {
    if (storage::StorageInterface* s = Storage(node, which)) counts[node.player] += s->EntryCount(turn);
  }
  for (int32_t child : node.children) RiverStorageSizes(tree, tree.nodes[child], turn, which, counts);
}

struct Walk {
  GameTree& tree;
  int32_t turn;
  Which which;
  bool open;
  bool all;
  const int64_t* counts;
  int write_back_choice = -1;  // closing: 0 or 1 forces the write-back, -1 follows the pass
  storage::StorageStreamInterface* cursors[2] = {nullptr, nullptr};

  void Visit(GameNode& node) {
    if (!node.IsDecision()) return;
    if (node.street == 3) Step(node);
    for (int32_t child : node.children) Visit(tree.nodes[child]);
  }

  void Step(GameNode& node) {
    storage::StorageInterface* s = Storage(node, which);
    if (s == nullptr) return;
    const int p = node.player;
    const bool update = tree.pass_mode == kUpdatePass;
    const bool sum_player = p != tree.traverser;
    if (open) {
      // An update pass adds only to the sums of the traverser's opponent, so the traverser's
      // average storages stay unopened.
      const bool opens = all || which == Which::kPrimary || (AveragingBegun(tree) && (!update || sum_player));
      if (opens) cursors[p] = s->OpenSubtree(cursors[p], turn, static_cast<int32_t>(counts[p]));
      return;
    }
    // Only what the pass changed is written. With traverser 0, an update pass writes back player
    // 0's regrets and player 1's sums; other passes without `all` write nothing.
    bool write_back = all;
    if (!all && update)
      write_back = which == Which::kPrimary ? !sum_player : (AveragingBegun(tree) && sum_player);
    if (write_back_choice >= 0) write_back = write_back_choice != 0;
    cursors[p] = s->CloseSubtree(cursors[p], turn, write_back);
  }
};

// Ends the read passes of the cursors; false when one of them failed.
bool EndReads(storage::StorageStreamInterface* const cursors[2]) {
  bool ok = true;
  // Both cursors are ended even when the first one fails.
  for (int p = 0; p < 2; ++p)
    if (cursors[p] != nullptr && cursors[p]->EndRead() < 0) ok = false;
  return ok;
}

// Closes the round's storages (write_back_choice as in Walk); false when a write pass failed.
bool CloseRound(GameTree& tree, GameNode& node, int32_t turn, Which which, bool all, int write_back_choice) {
  Walk walk{tree, turn, which, false, all, nullptr, write_back_choice};
  walk.Visit(node);
  bool ok = true;
  for (storage::StorageStreamInterface* cursor : walk.cursors)
    if (cursor != nullptr && !cursor->EndWrite()) ok = false;
  return ok;
}

void OpenRound(GameTree& tree, GameNode& node, int32_t turn, Which which, bool all) {
  int64_t counts[2] = {0, 0};
  RiverStorageSizes(tree, node, turn, which, counts);
  Walk walk{tree, turn, which, true, all, counts};
  try {
    walk.Visit(node);
  } catch (...) {
    // The result is ignored because an error is already on its way. The close then covers the
    // whole subtree, including nodes the walk never reached, and forces 0 so that partly read rows
    // are not written.
    EndReads(walk.cursors);
    CloseRound(tree, node, turn, which, all, 0);
    throw;
  }
  if (!EndReads(walk.cursors)) {
    CloseRound(tree, node, turn, which, all, 0);
    throw storage::DamagedStreamError();
  }
}

}  // namespace

bool TreeNeedsRiverOpening(const GameTree& tree) {
  return tree.compression_level != 0 || (tree.river_mode != 0 && tree.river_mode != 3);
}

void OpenRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool all, bool sums) {
  if (!TreeNeedsRiverOpening(tree)) return;
  OpenRound(tree, node, turn, Which::kPrimary, all);
  if (!AverageStoragesTakePart(tree, all, sums)) return;
  try {
    OpenRound(tree, node, turn, Which::kAverage, all);
  } catch (...) {
    // OpenRound has already closed the average storages it opened, but the regret storages from
    // the round before are still open.
    CloseRound(tree, node, turn, Which::kPrimary, all, 0);
    throw;
  }
}

void CloseRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool all, bool sums) {
  if (!TreeNeedsRiverOpening(tree)) return;
  bool ok = CloseRound(tree, node, turn, Which::kPrimary, all, -1);
  // CloseRound stands before `&& ok` so that the sums are closed even when closing the regrets
  // failed.
  if (AverageStoragesTakePart(tree, all, sums)) ok = CloseRound(tree, node, turn, Which::kAverage, all, -1) && ok;
  if (!ok) tree.failed_river_closes.fetch_add(1, std::memory_order_relaxed);
}

bool CloseAllRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool write_back) {
  if (!TreeNeedsRiverOpening(tree)) return true;
  const bool ok = CloseRound(tree, node, turn, Which::kPrimary, true, write_back ? 1 : 0);
  return CloseRound(tree, node, turn, Which::kAverage, true, write_back ? 1 : 0) && ok;
}

void RiverCloseCheck::ThrowIfFailed() const {
  // Closes run on the pass's threads, which have joined when the operation checks.
  if (tree_.failed_river_closes.load(std::memory_order_relaxed) != start_)
    throw std::runtime_error("out of memory (river storage streams)");
}

}  // namespace skarvel::engine
