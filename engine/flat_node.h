#pragma once
// The record in which the front end hands the betting tree to the engine: one per
// line-tree node, depth-first, every parent before its children.
#include <cstdint>

namespace skarvel::engine {

enum NodeKind : std::int32_t { kDecisionNode = 0, kShowdownNode = 1, kFoldNode = 2 };

struct FlatNode {
  std::int32_t kind;    // NodeKind
  std::int32_t parent;  // index of the parent's record; -1 for the root
  std::int32_t player;  // decision: 0 OOP, 1 IP (negative for a deal marker); terminal: -1
  std::int32_t street;  // decision: absolute street (1 flop, 2 turn, 3 river); terminal: -1
  double amount;        // decision: 0; terminal: the node's amount plus half the pot
};

}  // namespace skarvel::engine
