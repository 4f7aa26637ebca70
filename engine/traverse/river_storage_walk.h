// Opening and closing the river storages below a node for one turn card: storages
// that keep a subtree's rows coded decode them before the subtree is traversed and
// code back what changed afterwards. All nodes of one player under the turn card
// share one stream, walked depth-first in the same order at both ends.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"

namespace skarvel::engine {

// Whether any river storage of the tree needs opening (coded river storages).
bool TreeNeedsRiverOpening(const GameTree& tree);

// Opens the regret storages of the river decision nodes below node for the turn
// card, and the strategy-sum storages when `all`, or when sums are added in this
// traversal (sums) and averaging has begun with river strategies on. When a
// storage cannot open (no memory for its working buffer, damaged data:
// storage::DamagedStreamError) everything opened is closed again without writing,
// and the error is thrown on.
void OpenRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool all, bool sums);
// The matching close of a pass, with the same arguments. Never throws: a stream
// that cannot store what changed is counted on the tree as a failed close (see
// RiverCloseCheck).
void CloseRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool all, bool sums);
// The close of a query's or edit's open with `all`: every regret and strategy-sum
// storage below node, writing back what it holds only with write_back (queries
// close without, edits with), whatever the pass and averaging state. Never throws;
// false when a stream could not store what it held. Counts nothing on the tree:
// the caller reports its own failure, and a pass never takes it for its own.
bool CloseAllRiverStorages(GameTree& tree, GameNode& node, int32_t turn, bool write_back);

// The failed closes of one pass (or re-solve, or EV pass) over a tree. Each makes
// one before its first open and calls ThrowIfFailed after its last close, so that a
// failure ends the pass it happened in with an error. Passes hold solver_mutex and
// run one at a time, and only their closes are counted on the tree: the count moves
// meanwhile by the pass's own failures alone.
class RiverCloseCheck {
 public:
  explicit RiverCloseCheck(const GameTree& tree)
      : tree_(tree), start_(tree.failed_river_closes.load(std::memory_order_relaxed)) {}
  // Throws std::runtime_error when a close on the tree failed since construction.
  void ThrowIfFailed() const;

 private:
  const GameTree& tree_;
  uint64_t start_;
};

// Opens on construction and closes on destruction (also when a traversal throws).
class RiverStoragesOpen {
 public:
  RiverStoragesOpen(GameTree& tree, GameNode& node, int32_t turn, bool all, bool sums)
      : tree_(tree), node_(node), turn_(turn), all_(all), sums_(sums) {
    OpenRiverStorages(tree_, node_, turn_, all_, sums_);
  }
  ~RiverStoragesOpen() { CloseRiverStorages(tree_, node_, turn_, all_, sums_); }
  RiverStoragesOpen(const RiverStoragesOpen&) = delete;
  RiverStoragesOpen& operator=(const RiverStoragesOpen&) = delete;

 private:
  GameTree& tree_;
  GameNode& node_;
  int32_t turn_;
  bool all_, sums_;
};

}  // namespace skarvel::engine
