#include "frontend/tree_state.h"

#include "cards/hand_settings.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/game_tree.h"
#include "frontend/command_table.h"
#include "frontend/output.h"

namespace skarvel::frontend {

constinit bool tree_present = false;
constinit TreeSpot tree_spot{};

int TreeLowRank() {
  const engine::GameTree* tree = engine::game_tree;
  return tree != nullptr && tree->board_tables ? tree->board_tables->rules.low_rank : cards::low_rank.load();
}

void RequireTree() {
  if (!tree_present) ThrowCommandError("missing/incorrect tree");
  // A worker's share of a tree holds the values of its own subgames only, and the
  // tree above them is solved on its master: it takes its master's lines, and
  // answers no query, which would print figures of a tree nobody solved.
  const engine::GameTree* tree = engine::game_tree;
  if (tree != nullptr && tree->registry.role == engine::DealRole::kWorker && !IsForwardedCommand(CurrentCommand()))
    ThrowCommandError("not available on a worker");
}

}  // namespace skarvel::frontend
