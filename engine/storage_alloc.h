// Creating and allocating the storages of the tree's decision nodes. Creation
// (when a compression pair is applied) records each storage's size in the
// per-street counters; allocation, which reserves the memory, waits until the
// solver, the results or a query first needs it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/game_tree.h"

namespace skarvel::engine {

// The tree's storage counters, for the memory estimate: index k is street k
// (index 0 stays 0).
struct MemoryCounters {
  uint64_t entries[4] = {0, 0, 0, 0};
  uint64_t bytes[4] = {0, 0, 0, 0};
  double mean_children = 0;
  int32_t max_children = 0;
};

// Allocates every node's storages unless all are. Stops at the first storage that
// cannot get its memory and returns false; the nodes allocated so far stay so,
// and the next call goes on from the failed node.
bool EnsureStorageAllocated(GameTree& tree);

// While a street is forgotten: creates (with force: re-creates) and allocates the
// storages of the decision nodes of node's subtree that lack them; the storage
// counters, which still count them from their first creation, stay. Nothing
// otherwise. False when a storage could not be created or allocated (the walk
// goes on; such nodes stay unallocated).
bool AllocateNodeStorage(GameTree& tree, int32_t node, bool force);

// New storage objects for every decision node above the forgotten street (every
// one when none is), the counters recomputed from them (bytes: entries x 6 when
// the tree keeps strategy sums, else x 2), and the solve restarted: iteration
// count 0, nothing allocated, no results, a new tree's flag, and split entries
// that keep nothing of the old solve. Returns false, with the tree unchanged,
// when a node needs a storage class this program lacks.
bool ReallocateNodeStorage(GameTree& tree);

// The counters the tree's storages would have without compression (pair {0, 0}),
// counted as ReallocateNodeStorage counts them but from storage objects made apart:
// the tree and its solve stay as they are. None when a node needs a storage class
// this program lacks.
std::optional<MemoryCounters> UncompressedMemoryCounters(GameTree& tree);

MemoryCounters TreeMemoryCounters(const GameTree& tree);
// The counters of the current tree; none without a tree.
std::optional<MemoryCounters> CopyMemoryCounters();

}  // namespace skarvel::engine
