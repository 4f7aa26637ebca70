/*
 * Refreshes the current tree's results and copies them with the iteration count into the caller's
 * record, which stays untouched on failure.
 */
#include "engine/solver_results.h"

#include "engine/game_tree.h"
#include "engine/solver_pass.h"

namespace skarvel::engine {

bool ComputeResults(SolverStats& out) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return false;
  const QuerySnapshot snapshot;
  if (!(tree->flags & kIncompleteTree)) tree->results_iteration = -1;
  if (!UpdateResultsLocked(*tree)) return false;
  out.iteration = tree->iterations;
  out.seconds = 0;
  // The tree stores each player's best response before the value, so the indices cross over.
  out.value[0] = tree->results[1];
  out.value[1] = tree->results[3];
  out.best_response[0] = tree->results[0];
  out.best_response[1] = tree->results[2];
  out.exploitability = tree->exploitability;
  return true;
}

}  // namespace skarvel::engine
