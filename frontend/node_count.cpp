/*
 * Walks a line tree with an explicit stack, tallies decisions, street changes and ends, in all and
 * by street, and prints the tallies. One line node stands for a game node on every deal of its
 * street, so CountLineNodes adds StreetWeight where a plain count would add 1.
 */
#include "frontend/node_count.h"

#include <vector>

#include "frontend/output.h"

namespace skarvel::frontend {

int64_t StreetWeight(int street) {
  switch (street) {
    case 1: return 1;
    case 2: return 49;
    // 49 turn cards followed by 48 river cards make 2352 deals.
    case 3: return 49 * 48;
    default: return 0;
  }
}

LineNodeCounts CountLineNodes(const LineNode& root, int start_street) {
  LineNodeCounts counts;
  auto add = [](int64_t& all, int64_t* by_street, int street, int64_t weight) {
    all += weight;
    if (street >= 1 && street <= 3) by_street[street] += weight;
  };
  std::vector<const LineNode*> pending{&root};
  while (!pending.empty()) {
    const LineNode& node = *pending.back();
    pending.pop_back();
    const int street = start_street + node.street_offset;
    const int64_t weight = StreetWeight(street);
    // A node without children is no decision; its parent has already counted it as an end.
    if (!node.children.empty() && node.player >= 0) {
      if (node.player == 1)
        add(counts.ip_decisions, counts.ip_by_street, street, weight);
      else
        add(counts.oop_decisions, counts.oop_by_street, street, weight);
      counts.total += weight;
    }
    for (const auto& [key, child] : node.children) {
      // Splits and ends are booked on the street of the acting node, not the child's: a flop call
      // that opens the turn adds 1 to the flop splits, not 49 to the turn's. A child that opens a
      // street and has no children counts as both.
      if (child->street_offset > node.street_offset) {
        add(counts.splits, counts.splits_by_street, street, weight);
        counts.total += weight;
      }
      if (child->children.empty()) {
        add(counts.ends, counts.ends_by_street, street, weight);
        counts.total += weight;
      }
      pending.push_back(child.get());
    }
  }
  return counts;
}

void PrintNodeCounts(const LineNodeCounts& counts, int root_street) {
  auto block = [](const char* name, int64_t all, const int64_t* by_street) {
    PrintOut("%s: %lld\n", name, static_cast<long long>(all));
    PrintOut("FLOP  %lld\n", static_cast<long long>(by_street[1]));
    PrintOut("TURN  %lld\n", static_cast<long long>(by_street[2]));
    PrintOut("RIVER  %lld\n", static_cast<long long>(by_street[3]));
  };
  block("H_DEC", counts.ip_decisions, counts.ip_by_street);
  block("V_DEC", counts.oop_decisions, counts.oop_by_street);
  block("SPLIT", counts.splits, counts.splits_by_street);
  block("END", counts.ends, counts.ends_by_street);
  PrintOut("ROOT: 1\n");
  PrintOut("FLOP  %d\n", root_street == 1 ? 1 : 0);
  PrintOut("TURN  %d\n", root_street == 2 ? 1 : 0);
  PrintOut("RIVER %d\n", root_street == 3 ? 1 : 0);
  PrintOut("TOTAL: %lld\n", static_cast<long long>(counts.total + 1));
}

}  // namespace skarvel::frontend
