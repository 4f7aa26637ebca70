#include "engine/game_tree.h"

namespace skarvel::engine {

constinit GameTree* game_tree = nullptr;

std::string TreeFlagsText() {
  std::string text;
  if (!game_tree) return text;
  const struct {
    uint32_t bit;
    const char* name;
  } names[] = {{kIncompleteTree, "INCOMPLETE_TREE"}, {kIsomorphismOn, "ISOMORPHISM_ON"}, {kNewTree, "NEW_TREE"}};
  for (const auto& [bit, name] : names) {
    if (!(game_tree->flags & bit)) continue;
    if (!text.empty()) text += ' ';
    text += name;
  }
  return text;
}

int32_t CountTerminalNodes(const GameTree& tree, int32_t node) {
  const GameNode& record = tree.nodes[node];
  if (!record.IsDecision()) return 1;
  int32_t count = 0;
  for (int32_t child : record.children) count += CountTerminalNodes(tree, child);
  return count;
}

}  // namespace skarvel::engine
