/*
 * Defines the pointer to the process's one tree, the copying of split entries and a few read-only
 * queries. The flag and street queries read that pointer and accept null, while the terminal count
 * walks the tree it is given.
 */
#include "engine/game_tree.h"

namespace skarvel::engine {

constinit GameTree* game_tree = nullptr;

void SplitCardState::CopyTo(SplitCardState& destination) const {
  for (int k = 0; k < 2; ++k) {
    destination.reach[k].CopyFrom(reach[k]);
    destination.values[k].CopyFrom(values[k]);
    destination.best_values[k].CopyFrom(best_values[k]);
  }
  destination.no_accumulate = no_accumulate;
  destination.resolved_mask = resolved_mask;
}

std::string TreeFlagsText() {
  std::string text;
  if (!game_tree) return text;
  const struct {
    uint32_t bit;
    const char* name;
  } names[] = {{kIncompleteTree, "INCOMPLETE_TREE"}, {kIsomorphismOn, "ISOMORPHISM_ON"}, {kNewTree, "NEW_TREE"}};
  for (const auto& [bit, name] : names) {
    // Flags 5 give "INCOMPLETE_TREE NEW_TREE": the blank is added only once a name has been
    // written.
    if (!(game_tree->flags & bit)) continue;
    if (!text.empty()) text += ' ';
    text += name;
  }
  return text;
}

int32_t ForgottenStreet() { return game_tree != nullptr ? game_tree->forgotten_street : -1; }

int32_t CountTerminalNodes(const GameTree& tree, int32_t node) {
  const GameNode& record = tree.nodes[node];
  if (!record.IsDecision()) return 1;
  int32_t count = 0;
  // A decision adds nothing of its own: a fold beside a decision with two terminals gives 1 + 2 =
  // 3.
  for (int32_t child : record.children) count += CountTerminalNodes(tree, child);
  return count;
}

}  // namespace skarvel::engine
