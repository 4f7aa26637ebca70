/*
 * Keeps one process-wide function pointer, published with release and read with acquire, so what
 * the installer wrote beforehand is visible to the test.
 */
#include "storage/local_subgame.h"

#include <atomic>

namespace skarvel::storage {
namespace {
constinit std::atomic<LocalSubgameTest> local_test{nullptr};
}

void SetLocalSubgameTest(LocalSubgameTest test) { local_test.store(test, std::memory_order_release); }

bool IsLocalSubgame(int32_t node_index, int32_t turn_index) {
  const LocalSubgameTest test = local_test.load(std::memory_order_acquire);
  return test ? test(node_index, turn_index) : true;
}

}  // namespace skarvel::storage
