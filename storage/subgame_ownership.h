// Which worker owns the subgame (node, turn card) in a solve spread over worker
// processes. The subgame registry is above the storages; it installs its test
// here when it builds an assignment. Until then this process owns every subgame.
#pragma once

#include <cstdint>

namespace skarvel::storage {

using SubgameOwnershipTest = bool (*)(int32_t worker, int32_t node_index, int32_t turn_index);

// Installs the registry's test (null: every subgame is this process's).
void SetSubgameOwnershipTest(SubgameOwnershipTest test);

bool WorkerOwnsSubgame(int32_t worker, int32_t node_index, int32_t turn_index);

}  // namespace skarvel::storage
