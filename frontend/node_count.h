// The node counts of node_count, taken over the line tree: decisions of each
// player, street changes and ends, each weighted by the deals its street stands
// for (flop 1, turn 49, river 49 x 48).
#pragma once

#include <cstdint>

#include "frontend/line_tree.h"

namespace skarvel::frontend {

struct LineNodeCounts {
  int64_t ip_decisions = 0, oop_decisions = 0, splits = 0, ends = 0;
  int64_t ip_by_street[4] = {}, oop_by_street[4] = {}, splits_by_street[4] = {}, ends_by_street[4] = {};
  int64_t total = 0;  // without the root's own 1
};

// Deals a street stands for; 0 for a number that is no street.
int64_t StreetWeight(int street);

// Counts the tree below root (absolute street = start street + the node's offset).
// A deal marker is a decision of neither player.
LineNodeCounts CountLineNodes(const LineNode& root, int start_street);

// The report: the H_DEC, V_DEC, SPLIT and END blocks with their street lines, the
// ROOT block and the TOTAL line (the total plus the root).
void PrintNodeCounts(const LineNodeCounts& counts, int root_street);

}  // namespace skarvel::frontend
