// Re-solving of forgotten streets: the node queries re-solve, before they read,
// the forgotten subgame that holds the node they are asked about.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"

namespace skarvel::engine {

// When a street is forgotten and the node lies on it or below (with the turn and
// river indices its street needs), re-solves the subgame of the highest ancestor
// still on or below the forgotten street (force: even when solved before) and
// returns the exploitability the re-solve reached; otherwise 0.
double ResolveForgottenAncestor(GameTree& tree, int32_t node, int turn_index, int river_index, bool force);

}  // namespace skarvel::engine
