#include "engine/tree_file/river_stream_check.h"

#include <cstdint>
#include <vector>

#include "engine/query/query_support.h"
#include "engine/traverse/river_storage_walk.h"
#include "storage/io/io_exception.h"
#include "storage/storage_stream.h"

namespace skarvel::engine {

void CheckRiverStreams(GameTree& tree) {
  if (!TreeNeedsRiverOpening(tree)) return;
  // The nodes the opens of queries and passes start from: each holds its own chains.
  std::vector<GameNode*> roots;
  for (GameNode& node : tree.nodes)
    if (node.street == 3 && node.IsDecision() && (node.parent_node == nullptr || node.parent_node->street != 3))
      roots.push_back(&node);
  const int turns = static_cast<int>(tree.board_tables->river_hand_counts.size());
  try {
    ParallelFor(static_cast<int>(roots.size()) * turns, [&](int k) {
      GameNode& root = *roots[k / turns];
      const int32_t turn = k % turns;
      OpenRiverStorages(tree, root, turn, true, true);
      CloseAllRiverStorages(tree, root, turn, false);  // nothing to write back: cannot fail
    });
  } catch (const storage::DamagedStreamError&) {
    storage::ThrowCorruptData("river storage stream data");
  }
}

}  // namespace skarvel::engine
