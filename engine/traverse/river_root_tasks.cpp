#include "engine/traverse/river_root_tasks.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_batch_eval.h"
#include "engine/traverse/river_walks.h"
#include "engine/traverse/subgame_scheduler.h"
#include "engine/traverse/team_region.h"

namespace skarvel::engine {

namespace {

constexpr int kMaxTasks = 64;

std::vector<int64_t> SubtreeWeights(const GameTree& tree) {
  std::vector<int64_t> weights(tree.nodes.size(), -1);
  auto weigh = [&](auto& self, int32_t node) -> int64_t {
    if (weights[node] >= 0) return weights[node];
    const GameNode& record = tree.nodes[node];
    int64_t weight = record.IsDecision() ? record.ActionCount() : 1;
    for (int32_t child : record.children) weight += self(self, child);
    return weights[node] = weight;
  };
  weigh(weigh, 0);
  return weights;
}

// A cut of the tree: the weight above the tasks and the task roots.
struct Cut {
  int64_t upper = 0;
  std::vector<int32_t> tasks;
};

// Moves the node from the tasks to the upper part: its actions and terminal
// children go up, its decision children become tasks.
void Split(const GameTree& tree, Cut& cut, size_t position) {
  const GameNode& node = tree.nodes[cut.tasks[position]];
  cut.tasks.erase(cut.tasks.begin() + static_cast<std::ptrdiff_t>(position));
  cut.upper += node.ActionCount();
  for (int32_t child : node.children) {
    if (tree.nodes[child].IsDecision())
      cut.tasks.push_back(child);
    else
      cut.upper += 1;
  }
}

// Estimated element steps of a pass with the cut on a team of `team` threads.
double Estimate(const Cut& cut, const std::vector<int64_t>& weights, int team, double hands,
                const RiverTaskCosts& costs) {
  int64_t sum = 0, largest = 0;
  for (int32_t node : cut.tasks) {
    sum += weights[node];
    largest = std::max(largest, weights[node]);
  }
  const double tasks = static_cast<double>(cut.tasks.size());
  const double shared = std::max(static_cast<double>(largest), static_cast<double>(sum) / team);
  return (static_cast<double>(cut.upper) + shared) * hands + costs.region + costs.region_thread * team +
         costs.task * std::ceil(tasks / team);
}

// The heaviest task that has decision children, or -1.
int HeaviestSplittable(const GameTree& tree, const Cut& cut, const std::vector<int64_t>& weights) {
  int heaviest = -1;
  for (int k = 0; k < static_cast<int>(cut.tasks.size()); ++k) {
    const GameNode& node = tree.nodes[cut.tasks[k]];
    const bool splittable = std::any_of(node.children.begin(), node.children.end(),
                                        [&](int32_t child) { return tree.nodes[child].IsDecision(); });
    if (splittable && (heaviest < 0 || weights[cut.tasks[k]] > weights[cut.tasks[heaviest]])) heaviest = k;
  }
  return heaviest;
}

// The cut for a team of `team` threads: starting from the root's decision children,
// the heaviest task is split into its decision children while that shortens the
// estimate; the cut and its estimate.
Cut CutForTeam(const GameTree& tree, const std::vector<int64_t>& weights, int team, double hands,
               const RiverTaskCosts& costs, double& best) {
  Cut cut;
  cut.tasks.push_back(0);
  Split(tree, cut, 0);
  best = Estimate(cut, weights, team, hands, costs);
  while (static_cast<int>(cut.tasks.size()) < kMaxTasks) {
    const int heaviest = HeaviestSplittable(tree, cut, weights);
    if (heaviest < 0) break;
    Cut finer = cut;
    Split(tree, finer, static_cast<size_t>(heaviest));
    const double estimate = Estimate(finer, weights, team, hands, costs);
    if (estimate >= best) break;
    cut = std::move(finer);
    best = estimate;
  }
  return cut;
}

// Makes the walks of the calling thread stop at the task roots for its lifetime.
class TaskRootScope {
 public:
  explicit TaskRootScope(RiverTaskRoots& roots) { SetRiverTaskRoots(&roots); }
  ~TaskRootScope() { SetRiverTaskRoots(nullptr); }
  TaskRootScope(const TaskRootScope&) = delete;
  TaskRootScope& operator=(const TaskRootScope&) = delete;
};

}  // namespace

int64_t RiverSubtreeWeight(const GameTree& tree, int32_t node) {
  const GameNode& record = tree.nodes[node];
  if (!record.IsDecision()) return 1;
  int64_t weight = record.ActionCount();
  for (int32_t child : record.children) weight += RiverSubtreeWeight(tree, child);
  return weight;
}

RiverTaskPlan PlanRiverTasks(const GameTree& tree, int max_threads, const RiverTaskCosts& costs) {
  RiverTaskPlan plan;
  plan.max_threads = max_threads;
  plan.marked.assign(tree.nodes.size(), 0);
  if (max_threads < 2 || tree.nodes.empty() || !tree.nodes[0].IsDecision() || tree.root_river < 0) return plan;
  const std::vector<int64_t> weights = SubtreeWeights(tree);
  const double hands = static_cast<double>(tree.board_tables->turns[tree.root_turn].rivers[tree.root_river].hands.size());

  // The best cut for each team size up to the ceiling; the smallest team that reaches
  // the shortest estimate.
  Cut cut;
  double best = 0;
  int team = 0;
  for (int size = 2; size <= max_threads; ++size) {
    double estimate = 0;
    Cut candidate = CutForTeam(tree, weights, size, hands, costs, estimate);
    if (team == 0 || estimate < best) {
      cut = std::move(candidate);
      best = estimate;
      team = size;
    }
  }
  if (cut.tasks.size() < 2 || best > costs.required_share * static_cast<double>(weights[0]) * hands) return plan;
  plan.team = std::min(team, static_cast<int>(cut.tasks.size()));

  std::vector<int64_t> walk_weights;
  for (int32_t node : cut.tasks) plan.marked[node] = 1;
  plan.tasks = static_cast<int32_t>(cut.tasks.size());
  auto walk = [&](auto& self, int32_t node) -> void {
    if (plan.marked[node]) return walk_weights.push_back(weights[node]);
    for (int32_t child : tree.nodes[node].children) self(self, child);
  };
  walk(walk, 0);
  plan.order.resize(walk_weights.size());
  std::iota(plan.order.begin(), plan.order.end(), 0);
  std::stable_sort(plan.order.begin(), plan.order.end(),
                   [&](int32_t a, int32_t b) { return walk_weights[a] > walk_weights[b]; });
  return plan;
}

bool TraverseRiverRootInTasks(TraversalContext& c) {
  GameTree& tree = *c.tree;
  const int threads = omp_get_max_threads();
  if (tree.nodes[0].street != 3 || c.node != &tree.nodes[0] || omp_in_parallel() || threads < 2) return false;
  if (!tree.river_task_plan || tree.river_task_plan->max_threads != threads)
    tree.river_task_plan = std::make_shared<RiverTaskPlan>(PlanRiverTasks(tree, threads));
  const RiverTaskPlan& plan = *tree.river_task_plan;
  const int team = TeamSize(plan.team);
  if (team < 2) {
    if (plan.team >= 2) ObserveRegion(1, {}, {}, 0);  // the pass's thread alone, as the limit has it
    return false;
  }

  // The nodes above the tasks, with their terminals in the thread's batch.
  const cards::RiverTables& river = c.River();
  RiverBatch& batch = ThreadRiverBatch();
  batch.mask_records.clear();
  batch.mask_group = 0;
  RiverTaskRoots roots;
  roots.marked = &plan.marked;
  {
    TaskRootScope scope(roots);
    FlattenRiverSubtree(c, true);
  }
  EvaluateRiverBatch(batch, river);
  std::vector<FloatBuffer> upper_outputs = std::move(batch.outputs);
  batch.outputs.clear();
  const eval::RunMaskHeader header = batch.header;  // from the root's reach, as one batch has it

  const int count = static_cast<int>(roots.nodes.size());
  roots.values.resize(count);
  RunPooledTasks(
      tree, count,
      [&](int k) {
        const int i = plan.order[k];
        RiverBatch& own = ThreadRiverBatch();
        own.header = header;
        ResetRiverBatch(own, river, nullptr, 0);
        TraversalContext task(&tree, roots.nodes[i], c.turn, c.river);
        task.reach = std::move(roots.reaches[i]);
        TraverseRiverBatch(task);
        roots.values[i].CopyFrom(task.values);  // unpooled: the pass's thread releases it
      },
      team);

  batch.outputs = std::move(upper_outputs);
  batch.output_cursor = 0;
  TaskRootScope scope(roots);
  ProcessRiverBatch(c);
  return true;
}

}  // namespace skarvel::engine
