/*
 * Holds the groundwork that node queries and edits build on: allocating storages, turning the
 * caller's cards into board indices, choosing between average and current strategy, and refusing
 * queries a master cannot answer. River storages must be opened before a strategy is read from
 * them; opening takes the turn card's mutex and keeps it until the matching close, so the two
 * calls have to be paired.
 */
#include "engine/query/query_support.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "engine/distributed/remote_subgames.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/node_board.h"
#include "engine/solver_pass.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/node_strategy.h"
#include "engine/traverse/river_storage_walk.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

// The node whose turn_mutexes guard a river node's subtree: the highest node above
// it on the turn or river.
GameNode& TurnRootAbove(GameNode& node) {
  // Street 2 is the turn and 3 the river. The climb stops below the first parent on an earlier
  // street, or at the tree's root if there is none.
  GameNode* current = &node;
  while (current->parent_node != nullptr && current->parent_node->street >= 2) current = current->parent_node;
  return *current;
}

// A read of a coded river storage outside its open subtree would end the process
// in the storage; a query that forgot to open it fails instead.
void RequireReadable(const storage::StorageInterface* storage, int32_t turn) {
  if (storage != nullptr && !storage->IsReadable(turn))
    throw std::logic_error("internal error: river storage read while closed");
}

}  // namespace

bool AllocateStorageLocked(GameTree& tree) {
  // Set once for good before a solver starts: a query need not wait for a pass.
  if (tree.storage_allocated) return true;
  std::lock_guard lock(solver_mutex);
  return EnsureStorageAllocated(tree);
}

// Mode 0 never averages and modes other than 1 always do. In mode 1 with delay 100 and offset 2,
// iteration 102 gives false and 103 gives true.
bool QueryAveragingBegun(const GameTree& tree, int offset) {
  if (tree.average_mode == 0) return false;
  return tree.average_mode != 1 || tree.iterations > tree.averaging_delay + offset;
}

void QueryStrategy(const GameTree& tree, const GameNode& node, int32_t turn, int32_t river, bool average,
                   eval::ActionBuffers& out) {
  // Checked even when the average is wanted, because the current strategy fills in for hands
  // without sums.
  if (node.street == 3) RequireReadable(node.regret_storage.get(), turn);
  if (average && node.average_storage != nullptr) {
    if (node.street == 3) RequireReadable(node.average_storage.get(), turn);
    NodeAverageStrategy(node, turn, river, out);
    return;
  }
  const ActionDefaults uniform(node.ActionCount(), ActionDefaults::kUniform);
  // The caller must have made sure that regret_storage exists; the check above lets a null one
  // pass.
  node.regret_storage->GetStrategy(out.data(), turn, river, uniform.data());
}

void ParallelFor(int count, const std::function<void(int)>& body) {
  std::exception_ptr first;
  std::mutex first_mutex;
#pragma omp parallel for schedule(dynamic, 1)
  // An exception does not stop the loop: the remaining indices still run. The one kept is the
  // first caught in time, not the one with the lowest index.
  for (int i = 0; i < count; ++i) {
    try {
      body(i);
    } catch (...) {
      std::lock_guard lock(first_mutex);
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

std::optional<cards::BoardIndices> MapQueryCards(const GameTree& tree, int32_t turn_card, int32_t river_card) {
  if (turn_card >= cards::kCardCount || river_card >= cards::kCardCount) return std::nullopt;
  // A river card needs a turn card, and a different one: turn -1 with river 12 is refused, while
  // -1 for both passes.
  if (river_card >= 0 && (turn_card < 0 || river_card == turn_card)) return std::nullopt;
  const cards::BoardIndices indices = LookupBoardIndices(tree, turn_card, river_card);
  if ((turn_card >= 0 && indices.turn < 0) || (river_card >= 0 && indices.river < 0)) return std::nullopt;
  return indices;
}

GameNode& RiverRootAbove(GameNode& node) {
  GameNode* current = &node;
  while (current->parent_node != nullptr && current->parent_node->street == 3) current = current->parent_node;
  return *current;
}

void OpenNodeSubtree(GameTree& tree, GameNode& node, int32_t turn) {
  if (node.street != 3) return;
  GameNode& turn_root = TurnRootAbove(node);
  std::unique_lock<std::mutex> lock;
  // Held by a unique_lock until the open has succeeded, so that an exception unlocks it.
  if (turn_root.turn_mutexes) lock = std::unique_lock(turn_root.turn_mutexes[turn]);
  // An open that throws has closed what it opened; the lock goes with it.
  OpenRiverStorages(tree, RiverRootAbove(node), turn, true, true);
  lock.release();  // CloseNodeSubtree unlocks
}

bool CloseNodeSubtree(GameTree& tree, GameNode& node, int32_t turn, bool write_back) {
  if (node.street != 3) return true;
  // The storages close while the mutex is still held, so the next holder does not find them half
  // open. The result is returned only after the unlock, which a failed store therefore does not
  // skip.
  const bool stored = CloseAllRiverStorages(tree, RiverRootAbove(node), turn, write_back);
  GameNode& turn_root = TurnRootAbove(node);
  if (turn_root.turn_mutexes) turn_root.turn_mutexes[turn].unlock();
  return stored;
}

void RefuseOnMaster(const char* what) {
  if (SubgamesOnWorkers()) throw RemoteSolveError(std::string(what) + " not available with workers");
}

void RefuseBelowFlopOnMaster(const GameTree& tree, int32_t node, const char* what) {
  if (!SubgamesOnWorkers()) return;
  // Starts at the parent: a turn decision directly under flop nodes is accepted, since its own
  // strategy does not count here.
  for (const GameNode* above = tree.nodes[node].parent_node; above != nullptr; above = above->parent_node)
    if (above->IsDecision() && above->street >= 2)
      throw RemoteSolveError(std::string(what) + " below the flop not available with workers");
}

}  // namespace skarvel::engine
