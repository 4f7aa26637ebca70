// What the node queries and edits share: their outcome, the strategy a query
// reads at a decision node, the mapping of the caller's cards, and the
// bracket around reads and writes of a river node's storages.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "cards/tree_board.h"
#include "engine/game_tree.h"
#include "engine/traverse/river_storage_walk.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

enum class QueryStatus {
  kOk,
  kNoTree,
  kBadNode,      // no such node, or not the kind of node the operation needs
  kBadBoard,     // the cards do not name a board of the node (or one the path can reach)
  kOutOfMemory,  // the storages could not be allocated
  kNoStorage,    // the node has no storage to read (its street is forgotten)
};

// Allocates every node's storages unless all are, under solver_mutex; false when
// some storage could not get its memory.
bool AllocateStorageLocked(GameTree& tree);

// Whether a query reads the average strategy: averaging is on and the iteration
// count is above the averaging delay plus `offset` (average mode 1).
bool QueryAveragingBegun(const GameTree& tree, int offset);

// The strategy of a decision node on board (turn, river), one buffer per action:
// the average strategy when `average` (the current one standing in for hands
// without sums), else the current strategy with the uniform default. A node
// without a strategy-sum storage (river nodes whose storages were made while river
// strategies were off) reads the current strategy. Throws std::logic_error for a
// river node whose coded storages the caller has not opened.
void QueryStrategy(const GameTree& tree, const GameNode& node, int32_t turn, int32_t river, bool average,
                   eval::ActionBuffers& out);

// Runs body(i) for every i < count in an OpenMP loop. An exception cannot leave a
// parallel region (the process would end): the first one any call throws is
// passed on after the loop.
void ParallelFor(int count, const std::function<void(int)>& body);

// The records of the caller's cards (user's suits, -1 none); none when a given
// card has no record in the tree's tables.
std::optional<cards::BoardIndices> MapQueryCards(const GameTree& tree, int32_t turn_card, int32_t river_card);

// The highest river node above node (node itself when its parent is not on the river).
GameNode& RiverRootAbove(GameNode& node);

// OpenNodeSubtree .. CloseNodeSubtree: for a river node, the turn card's mutex of
// the turn root above it (where the tree has one; the caller holds solver_mutex)
// and every storage of its river subtree open for the turn index. Nothing for
// nodes on earlier streets. An open that throws (no memory, damaged data) holds
// neither: nothing is to be closed.
void OpenNodeSubtree(GameTree& tree, GameNode& node, int32_t turn);
// Closes what OpenNodeSubtree opened, writing back only with write_back, then
// releases the mutex. False when a storage could not store what it held (only a
// write-back can fail).
bool CloseNodeSubtree(GameTree& tree, GameNode& node, int32_t turn, bool write_back);

// The pair as a scope: closes (with the write-back given) at Close, or when it ends
// without one (an error on its way already).
class NodeSubtreeScope {
 public:
  NodeSubtreeScope(GameTree& tree, GameNode& node, int32_t turn, bool write_back)
      : tree_(tree), node_(node), turn_(turn), write_back_(write_back) {
    OpenNodeSubtree(tree_, node_, turn_);
  }
  ~NodeSubtreeScope() {
    if (open_) CloseNodeSubtree(tree_, node_, turn_, write_back_);
  }
  NodeSubtreeScope(const NodeSubtreeScope&) = delete;
  NodeSubtreeScope& operator=(const NodeSubtreeScope&) = delete;

  // Closes now; throws std::runtime_error when a storage could not store what it
  // held, so that the query or edit fails with it. Only this scope's own close
  // counts: a pass's failure is the pass's to report.
  void Close() {
    if (!open_) return;
    open_ = false;
    if (!CloseNodeSubtree(tree_, node_, turn_, write_back_))
      throw std::runtime_error("out of memory (river storage streams)");
  }

 private:
  GameTree& tree_;
  GameNode& node_;
  int32_t turn_;
  bool write_back_;
  bool open_ = true;
};

// A master holds no strategies of the subgames its workers solve: queries that
// would read them from its own storages throw RemoteSolveError instead (`what`
// names the query). RefuseOnMaster refuses whenever the subgames are on workers
// (SubgamesOnWorkers);
// RefuseBelowFlopOnMaster when a decision node above `node` lies past the flop.
void RefuseOnMaster(const char* what);
void RefuseBelowFlopOnMaster(const GameTree& tree, int32_t node, const char* what);

// Marks the tree's results (values, best responses, the split values that EV
// queries above a split read) out of date after an edit of strategies, locks or
// payoffs; the caller holds solver_mutex.
inline void MarkResultsStaleLocked(GameTree& tree) { tree.results_iteration = -1; }

}  // namespace skarvel::engine
