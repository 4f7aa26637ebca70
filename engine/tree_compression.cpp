/*
 * Switches a tree to a compression pair as one step: the pair is stored, the storages are
 * re-created, and only after that succeeds do the 16-bit scale, iteration count and schedule
 * follow. A refusal or an exception puts the old pair back.
 */
#include "engine/tree_compression.h"

#include "engine/solver_stats.h"
#include "engine/storage_alloc.h"

namespace skarvel::engine {

bool ApplyCompressionTo(GameTree& tree, CompressionPair pair) {
  const int32_t root_street = tree.nodes.empty() ? 1 : tree.nodes[0].street;
  // New storages for the kept streets only would mix two solves.
  if (tree.forgotten_street >= 0) return false;
  // A turn or river tree stores {0, 0}, but its schedule below still comes from the pair asked
  // for.
  const CompressionPair stored = root_street == 1 ? pair : CompressionPair{};
  const CompressionPair previous{tree.compression_level, tree.river_mode};
  tree.compression_level = stored.level;
  tree.river_mode = stored.river_mode;
  bool reallocated = false;
  try {
    reallocated = ReallocateNodeStorage(tree);
  } catch (...) {
    tree.compression_level = previous.level;
    tree.river_mode = previous.river_mode;
    throw;
  }
  if (!reallocated) {
    tree.compression_level = previous.level;
    tree.river_mode = previous.river_mode;
    return false;
  }
  TakeSixteenBitPrecision(tree);
  tree.storage_iteration.store(0, std::memory_order_relaxed);
  tree.schedule = ScheduleFor(root_street, pair);
  return true;
}

bool ApplyCompressionTo(PreparedTree& prepared, CompressionPair pair) { return ApplyCompressionTo(*prepared.tree, pair); }

bool ApplyCompression(CompressionPair pair) {
  // The history is cleared only after success.
  if (game_tree == nullptr || !ApplyCompressionTo(*game_tree, pair)) return false;
  ClearStatsHistory();
  return true;
}

}  // namespace skarvel::engine
