/*
 * Keeps one process-wide ownership callback behind an atomic pointer, so it can be swapped while
 * other threads ask; with none installed, every worker owns every subgame.
 */
#include "storage/subgame_ownership.h"

#include <atomic>

namespace skarvel::storage {
namespace {
constinit std::atomic<SubgameOwnershipTest> ownership_test{nullptr};
}

void SetSubgameOwnershipTest(SubgameOwnershipTest test) { ownership_test.store(test); }

bool WorkerOwnsSubgame(int32_t worker, int32_t node_index, int32_t turn_index) {
  const SubgameOwnershipTest test = ownership_test.load(std::memory_order_acquire);
  return test ? test(worker, node_index, turn_index) : true;
}

}  // namespace skarvel::storage
