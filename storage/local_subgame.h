// Whether this process solves the subgame (node, turn card) itself. The subgame registry is
// above the storages; it installs its test here once it exists. Until then, and in a process
// without workers, every subgame is local.
#pragma once

#include <cstdint>

namespace skarvel::storage {

using LocalSubgameTest = bool (*)(int32_t node_index, int32_t turn_index);

// Installs the registry's test (null: every subgame is local).
void SetLocalSubgameTest(LocalSubgameTest test);

bool IsLocalSubgame(int32_t node_index, int32_t turn_index);

}  // namespace skarvel::storage
