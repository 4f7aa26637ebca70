#include "engine/traverse/river_storage_walk.h"

#include "engine/settings.h"
#include "engine/traverse/averaging.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

enum class Which { kPrimary, kAverage };

storage::StorageInterface* Storage(GameNode& node, Which which) {
  return which == Which::kPrimary ? node.regret_storage.get() : node.average_storage.get();
}

bool AverageStoragesTakePart(const GameTree& tree, bool all, bool sums) {
  return all || (AveragingBegun(tree) && sums && river_strategy_enabled.load(std::memory_order_relaxed));
}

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
      const bool opens = all || which == Which::kPrimary || (AveragingBegun(tree) && (!update || sum_player));
      if (opens) cursors[p] = s->OpenSubtree(cursors[p], turn, static_cast<int32_t>(counts[p]));
      return;
    }
    bool write_back = all;
    if (!all && update)
      write_back = which == Which::kPrimary ? !sum_player : (AveragingBegun(tree) && sum_player);
    if (write_back_choice >= 0) write_back = write_back_choice != 0;
    cursors[p] = s->CloseSubtree(cursors[p], turn, write_back);
  }
};

void WalkRound(GameTree& tree, GameNode& node, int32_t turn, Which which, bool open, bool all,
               int write_back_choice = -1) {
  int64_t counts[2] = {0, 0};
  if (open) RiverStorageSizes(tree, node, turn, which, counts);
  Walk walk{tree, turn, which, open, all, counts, write_back_choice};
  walk.Visit(node);
  // No storage class of this program keeps coded streams, so the cursors come back
  // null and there is no read or write pass to complete.
}

}  // namespace

bool TreeNeedsRiverOpening(const GameTree& tree) {
  return tree.compression_level != 0 || (tree.river_mode != 0 && tree.river_mode != 3);
}

void OpenRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool all, bool sums) {
  if (!TreeNeedsRiverOpening(tree)) return;
  WalkRound(tree, node, turn, Which::kPrimary, true, all);
  if (AverageStoragesTakePart(tree, all, sums)) WalkRound(tree, node, turn, Which::kAverage, true, all);
}

void CloseRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool all, bool sums) {
  if (!TreeNeedsRiverOpening(tree)) return;
  WalkRound(tree, node, turn, Which::kPrimary, false, all);
  if (AverageStoragesTakePart(tree, all, sums)) WalkRound(tree, node, turn, Which::kAverage, false, all);
}

void CloseAllRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool write_back) {
  if (!TreeNeedsRiverOpening(tree)) return;
  WalkRound(tree, node, turn, Which::kPrimary, false, true, write_back ? 1 : 0);
  WalkRound(tree, node, turn, Which::kAverage, false, true, write_back ? 1 : 0);
}

}  // namespace skarvel::engine
