// The results of the current strategies for calc_results.
#pragma once

#include "engine/solver_stats.h"

namespace skarvel::engine {

// Recomputes the tree's results (reusing them on an incomplete tree when they are
// current) and fills out with {iterations, 0 seconds, V0, V1, BR0, BR1,
// exploitability}. False without a tree or when its storage cannot be allocated.
bool ComputeResults(SolverStats& out);

}  // namespace skarvel::engine
