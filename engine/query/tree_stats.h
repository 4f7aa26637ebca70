// Statistics of the current strategy profile, street by street: decision nodes and
// information sets, how many of them are reached with more than a threshold, how
// many play a pure strategy and how many actions are played with at most the
// threshold probability ("dominated").
#pragma once

#include <cstdint>
#include <string>

#include "engine/query/query_support.h"

namespace skarvel::engine {

// Per street (index 1 flop, 2 turn, 3 river) sums over the selected player's
// decision nodes on every board, each canonical board weighted by the number of
// real boards it stands for.
struct TreeStats {
  int64_t canonical_decisions[4] = {};
  int64_t decision_nodes[4] = {};
  int64_t infosets[4] = {};
  int64_t infoset_actions[4] = {};
  int64_t reachable_infosets[4] = {};
  int64_t reachable_infoset_actions[4] = {};
  double weights[4] = {};
  int64_t dominated[4] = {};
  int64_t reachable_dominated[4] = {};
  double weighted_dominated[4] = {};
  int64_t pure[4] = {};
  int64_t reachable_pure[4] = {};
  double weighted_pure[4] = {};
};

// Walks the tree for player (-1 both, 0 OOP, 1 IP) and threshold epsilon.
// Throws RemoteSolveError on a master with workers.
QueryStatus GatherTreeStats(int player, double epsilon, TreeStats& stats);

// The report: "epsilon %g (%g%%) | <OOP+IP, OOP or IP>" and the table.
QueryStatus TreeStatsReport(int player, double epsilon, std::string& text);

}  // namespace skarvel::engine
