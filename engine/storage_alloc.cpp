/*
 * Creates, reserves and counts the memory in which decision nodes keep their regrets and strategy
 * sums. ReallocateNodeStorage makes new storage objects and clears the tree's allocated flag;
 * EnsureStorageAllocated later reserves the memory behind them. AllocateNodeStorage does both
 * steps at once for one subtree. Creation goes through CreateNodeStorage with a context whose
 * storage_entries pointer names the array that takes the sizes, so each caller points it at its
 * own array before the walk.
 */
#include "engine/storage_alloc.h"

#include <memory>
#include <vector>

#include "engine/node_storage.h"
#include "engine/settings.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

// Layouts are indexed by action count: with four entries, a node with 3 children takes entry 3 and
// one with 4 children gets null.
const storage::RiverLayout* LayoutOf(const GameTree& tree, const GameNode& node) {
  const size_t actions = node.children.size();
  return actions < tree.river_layouts.size() ? tree.river_layouts[actions].get() : nullptr;
}

// Allocates both storages of a node; true when every call succeeded.
bool AllocateBoth(GameNode& node, int32_t index) {
  if (!node.regret_storage->Allocate(index)) return false;
  if (node.average_storage && !node.average_storage->Allocate(index)) return false;
  // Set only after both calls succeed, so a node whose second storage failed is still due on the
  // next walk.
  node.allocated = 1;
  return true;
}

}  // namespace

bool EnsureStorageAllocated(GameTree& tree) {
  if (tree.storage_allocated) return true;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    GameNode& node = tree.nodes[i];
    // The per-node flag is what lets a call after a failure pass over the nodes already done.
    if (!node.regret_storage || node.allocated) continue;
    if (!AllocateBoth(node, static_cast<int32_t>(i))) return false;
  }
  tree.storage_allocated = 1;
  return true;
}

bool AllocateNodeStorage(GameTree& tree, int32_t node, bool force) {
  if (tree.forgotten_street < 0) return true;
  bool complete = true;
  // The tree's counters still count these storages from their first creation: the
  // new ones are counted into a scratch array.
  uint64_t uncounted_entries[4] = {0, 0, 0, 0};
  NodeStorageContext context = TreeStorageContext(tree);
  context.storage_entries = uncounted_entries;
  // A stack replaces recursion. Children are pushed last to first, so the first child is popped
  // next and the walk runs in preorder.
  std::vector<int32_t> pending{node};
  while (!pending.empty()) {
    const int32_t index = pending.back();
    pending.pop_back();
    GameNode& record = tree.nodes[index];
    if (record.IsDecision() && (!record.allocated || force)) {
      const bool created = CreateNodeStorage(record, LayoutOf(tree, record), context);
      // `complete` stands last so that an earlier failure does not short-circuit this node's
      // allocation; a node whose creation failed skips it.
      complete = created && AllocateBoth(record, index) && complete;
    }
    for (auto child = record.children.rbegin(); child != record.children.rend(); ++child) pending.push_back(*child);
  }
  return complete;
}

bool ReallocateNodeStorage(GameTree& tree) {
  struct Kept {
    std::unique_ptr<storage::StorageInterface> regret_storage;
    std::unique_ptr<storage::StorageInterface> average_storage;
    uint8_t allocated = 0;
    bool replaced = false;
  };
  std::vector<Kept> kept(tree.nodes.size());
  uint64_t street_entries[4] = {0, 0, 0, 0};
  NodeStorageContext context = TreeStorageContext(tree);
  context.storage_entries = street_entries;
  // Storages made all anew take the river strategies set now; the tree keeps them.
  context.river_strategy = river_strategy_enabled.load(std::memory_order_relaxed);

  auto restore = [&](size_t last) {
    // `last` is included because that node's storages were already moved out when its creation
    // failed.
    for (size_t i = 0; i <= last; ++i) {
      GameNode& node = tree.nodes[i];
      // Skipped nodes have empty records here; without this test their live storages would be
      // overwritten with null.
      if (!kept[i].replaced) continue;
      node.regret_storage = std::move(kept[i].regret_storage);
      node.average_storage = std::move(kept[i].average_storage);
      node.allocated = kept[i].allocated;
    }
  };
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    GameNode& node = tree.nodes[i];
    // With forgotten_street 3, river nodes are skipped and turn nodes replaced; a negative value
    // skips no decision node.
    if (!node.IsDecision() || (tree.forgotten_street >= 0 && node.street >= tree.forgotten_street)) continue;
    kept[i] = {std::move(node.regret_storage), std::move(node.average_storage), node.allocated, true};
    bool created = false;
    try {
      created = CreateNodeStorage(node, LayoutOf(tree, node), context);
    } catch (...) {
      restore(i);  // memory ran out: the tree keeps its storages, as on a refusal
      throw;
    }
    if (!created) {
      restore(i);
      return false;
    }
  }

  // The counters and solve state are written only once every node has its new storage, so the
  // failure paths above need only put storages back.
  tree.river_strategy = context.river_strategy;
  // 1000 entries come to 6000 bytes with strategy sums and 2000 without.
  const uint64_t bytes_per_entry = tree.average_mode != 0 ? 6 : 2;
  for (int street = 0; street < 4; ++street) {
    tree.storage_entries[street] = street_entries[street];
    tree.storage_bytes[street] = street_entries[street] * bytes_per_entry;
  }
  tree.iterations = 0;
  // Makes the next EnsureStorageAllocated walk the nodes instead of returning at once.
  tree.storage_allocated = 0;
  // Nothing of the old solve describes the new storages.
  tree.results_iteration = -1;
  tree.flags |= kNewTree;
  for (GameNode& node : tree.nodes) {
    if (!node.split_states) continue;
    // A river node has one split entry per turn card, other streets a single one.
    const int states = node.street == 3 ? kTurnCards : 1;
    for (int i = 0; i < states; ++i) node.split_states[i] = SplitCardState();
  }
  return true;
}

std::optional<MemoryCounters> UncompressedMemoryCounters(GameTree& tree) {
  MemoryCounters counters;
  NodeStorageContext context = TreeStorageContext(tree);
  context.storage_entries = counters.entries;
  context.compression_level = 0;
  context.river_mode = 0;
  context.river_strategy = river_strategy_enabled.load(std::memory_order_relaxed);
  // One scratch node stands in for each decision node in turn, taking its street and action count,
  // so the tree's own storages are not touched.
  GameNode scratch;
  for (const GameNode& node : tree.nodes) {
    if (!node.IsDecision() || (tree.forgotten_street >= 0 && node.street >= tree.forgotten_street)) continue;
    scratch.street = node.street;
    scratch.children.resize(node.children.size());  // the action count
    if (!CreateNodeStorage(scratch, LayoutOf(tree, node), context)) return std::nullopt;
  }
  const uint64_t bytes_per_entry = tree.average_mode != 0 ? 6 : 2;
  for (int street = 0; street < 4; ++street) counters.bytes[street] = counters.entries[street] * bytes_per_entry;
  counters.mean_children = tree.mean_children;
  counters.max_children = tree.max_children;
  return counters;
}

MemoryCounters TreeMemoryCounters(const GameTree& tree) {
  MemoryCounters counters;
  for (int street = 0; street < 4; ++street) {
    counters.entries[street] = tree.storage_entries[street];
    counters.bytes[street] = tree.storage_bytes[street];
  }
  counters.mean_children = tree.mean_children;
  counters.max_children = tree.max_children;
  return counters;
}

std::optional<MemoryCounters> CopyMemoryCounters() {
  if (game_tree == nullptr) return std::nullopt;
  return TreeMemoryCounters(*game_tree);
}

}  // namespace skarvel::engine
