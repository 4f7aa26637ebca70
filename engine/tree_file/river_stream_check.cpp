#include "engine/tree_file/river_stream_check.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/query/query_support.h"
#include "engine/traverse/river_storage_walk.h"
#include "storage/io/io_exception.h"
#include "storage/storage_stream.h"

namespace skarvel::engine {

namespace {

std::atomic<double> last_check_seconds{0.0};

// Keeps the wall time of its scope as the last check's.
class CheckClock {
 public:
  ~CheckClock() {
    last_check_seconds.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

double LastRiverStreamCheckSeconds() { return last_check_seconds.load(); }

void CheckRiverStreams(GameTree& tree) {
  const CheckClock clock;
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
