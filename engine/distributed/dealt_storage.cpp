/*
 * Asks each storage of a decision node whether it holds exactly what the tree's registry deals to
 * this process, and offers the answer as a bool or as an exception, for one node or the whole
 * tree.
 */
#include "engine/distributed/dealt_storage.h"

#include <string>

#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_payloads.h"

namespace skarvel::engine {

namespace {

[[noreturn]] void ThrowOffDeal() { throw RemoteSolveError(std::string(kOutOfStepText) + " (storage off its deal)"); }

}  // namespace

bool NodeStorageFollowsDeal(const GameTree& tree, int32_t node) {
  const GameNode& record = tree.nodes[node];
  if (!record.IsDecision()) return true;
  // A storage that is not there counts as following the deal, so a tree whose storages are not yet
  // made passes.
  for (const storage::StorageInterface* storage : {record.regret_storage.get(), record.average_storage.get()})
    if (storage != nullptr && !storage->HoldsExactly(&tree.registry, node)) return false;
  return true;
}

bool StorageFollowsDeal(const GameTree& tree) {
  for (int32_t i = 0; i < static_cast<int32_t>(tree.nodes.size()); ++i)
    if (!NodeStorageFollowsDeal(tree, i)) return false;
  return true;
}

void CheckStorageFollowsDeal(const GameTree& tree) {
  if (!StorageFollowsDeal(tree)) ThrowOffDeal();
}

void CheckNodeStorageFollowsDeal(const GameTree& tree, int32_t node) {
  if (!NodeStorageFollowsDeal(tree, node)) ThrowOffDeal();
}

}  // namespace skarvel::engine
