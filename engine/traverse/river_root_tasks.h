// The update pass of a river tree shared among the OpenMP team. The tree is cut
// once into task subtrees; in each update pass the pass's thread walks the nodes
// above them (and evaluates their terminals), the team solves the task subtrees,
// each as a river batch of its own, and the pass's thread takes up their values.
// Every node computes what the one-batch traversal computes (a batch's lanes are
// evaluated independently of each other), so results do not depend on the threads.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/traverse/traversal_context.h"

namespace skarvel::engine {

struct RiverTaskPlan {
  int32_t max_threads = 0;  // the team size the plan was made for
  int32_t team = 1;         // threads to share the tree among; 1: the pass's thread alone
  std::vector<uint8_t> marked;  // per node: 1 for a task root
  int32_t tasks = 0;
  // Positions of the task roots in walk order (depth first, in action order),
  // heaviest first: the order the team takes them in.
  std::vector<int32_t> order;
};

// Work of a river subtree in hand-list passes: one per terminal, one per action of a
// decision node.
int64_t RiverSubtreeWeight(const GameTree& tree, int32_t node);

// What the plan weighs, in hand-list element steps (weight x hands): starting the
// team for one region, and as much again per thread of the team (waking each thread
// and waiting for the last one at the region's end); handing out one task; and the
// share of the one-thread pass that the shared pass must at most take to be worth its
// variance.
struct RiverTaskCosts {
  double region = 6000;
  double task = 1000;
  double required_share = 0.8;
  double region_thread = 2000;
};

// The task roots of a river tree rooted at node 0 and the team for them. For each
// team size up to max_threads, starting from the root's decision children, the
// heaviest task is split into its decision children while that shortens the
// estimated pass (the nodes above the tasks, then the tasks on the team, plus the
// costs of starting the team and the tasks); the team is the smallest that reaches
// the shortest of these estimates, with its cut, or 1 when the pass's thread alone is
// estimated no slower. More threads thus never plan a slower pass.
RiverTaskPlan PlanRiverTasks(const GameTree& tree, int max_threads, const RiverTaskCosts& costs = {});

// The update pass of a river tree's root in tasks, when the tree is large enough
// and the call is not inside a parallel region; false, with nothing done, otherwise.
// The context is the root's as CFRTraverse prepares a river root's batch.
bool TraverseRiverRootInTasks(TraversalContext& context);

}  // namespace skarvel::engine
