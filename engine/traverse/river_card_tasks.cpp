#include "engine/traverse/river_card_tasks.h"

#include <algorithm>
#include <map>
#include <vector>

#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_batch_eval.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/river_walks.h"
#include "engine/traverse/task_support.h"
#include "engine/traverse/team_region.h"

namespace skarvel::engine {

namespace {

// Terminals a task's batch holds at most (or eval_cap when lower): wide enough for
// full-width showdown batches; each thread's buffer pool holds a batch's reaches, so
// wider tasks would cost memory on every thread.
constexpr int64_t kTaskTerminals = 32;

// One task: the records of one river card whose roots' subtrees hold at most
// kTaskTerminals terminals together (at least one record), in queue order.
struct CardTask {
  std::vector<QueuedSubgame*> records;
  int64_t terminals = 0;
};

std::vector<CardTask> PlanCardTasks(const SubgameQueue& queue) {
  const GameTree& tree = *queue.records[0]->context.tree;
  const int64_t cap = std::min<int64_t>(kTaskTerminals, eval_cap.load(std::memory_order_relaxed));
  std::map<const GameNode*, int64_t> terminals;
  std::map<int32_t, std::vector<QueuedSubgame*>> by_card;  // river index -> its records in queue order
  for (const auto& record : queue.records) {
    const GameNode* root = record->context.node;
    if (!terminals.count(root)) terminals[root] = CountTerminalNodes(tree, static_cast<int32_t>(root - tree.nodes.data()));
    by_card[record->context.river].push_back(record.get());
  }
  std::vector<CardTask> tasks;
  for (const auto& [river, records] : by_card) {
    CardTask task;
    for (QueuedSubgame* record : records) {
      const int64_t add = terminals[record->context.node];
      if (!task.records.empty() && task.terminals + add > cap) tasks.push_back(std::move(task)), task = {};
      task.records.push_back(record);
      task.terminals += add;
    }
    if (!task.records.empty()) tasks.push_back(std::move(task));
  }
  return tasks;
}

// The task's subtrees for its river card in one batch; each record receives its
// values over the card's hand list (unpooled: the deal's sums release them).
void SolveCardTask(const CardTask& task) {
  const TraversalContext& first = task.records[0]->context;
  GameTree& tree = *first.tree;
  const cards::RiverTables& river = first.River();
  const size_t count = task.records.size();
  RiverBatch& batch = ThreadRiverBatch();
  ResetRiverBatch(batch, river, nullptr, static_cast<int32_t>(task.terminals));
  batch.mask_records.clear();
  std::vector<FloatBuffer> reaches(count);
  for (size_t m = 0; m < count; ++m) {
    RestrictReach(river, reaches[m], task.records[m]->deal->reach_in);
    batch.mask_records.emplace_back();
    FillRunMasks(batch.mask_records.back(), reaches[m].data, river);
  }
  for (size_t m = 0; m < count; ++m) {
    const TraversalContext& c = task.records[m]->context;
    batch.mask_group = static_cast<int32_t>(m);
    TraversalContext child(&tree, c.node, c.turn, c.river);
    child.reach = std::move(reaches[m]);
    FlattenRiverSubtree(child, true);
  }
  EvaluateRiverBatch(batch, river);
  batch.mask_records.clear();
  batch.mask_group = 0;
  for (size_t m = 0; m < count; ++m) {
    QueuedSubgame& record = *task.records[m];
    const TraversalContext& c = record.context;
    TraversalContext child(&tree, c.node, c.turn, c.river);
    ProcessRiverBatch(child);
    record.values.CopyFrom(child.values);
    child.values.Release();
  }
}

}  // namespace

bool SolveByRiverCard(const SubgameQueue& queue) {
  if (queue.empty()) return false;
  const GameTree& tree = *queue.records[0]->context.tree;
  if (tree.pass_mode != kUpdatePass || simd_level.load(std::memory_order_relaxed) < 2 ||
      eval_mode.load(std::memory_order_relaxed) == 2 || TreeNeedsRiverOpening(tree) || RakeOn())
    return false;
  for (const auto& deal : queue.deals)
    if (deal->has_own_reach || deal->has_best_values) return false;
  for (const auto& record : queue.records) {
    const TraversalContext& c = record->context;
    if (c.river < 0 || c.node->street != 3 || c.node->parent_node == nullptr || c.node->parent_node->street == 3)
      return false;
  }
  return true;
}

void RunRiverCardTasks(SubgameQueue& queue, int team) {
  const GameTree& tree = *queue.records[0]->context.tree;
  const std::vector<CardTask> tasks = PlanCardTasks(queue);
  const int count = static_cast<int>(tasks.size());
  FirstError error;
  RunTeam(team, count, [&](TeamThread& thread) {
    ActivePoolScope pool(tree);
#pragma omp for schedule(dynamic, 1) nowait
    for (int i = 0; i < count; ++i)
      thread.Work([&] {
        error.Run([&] {
          SolveCardTask(tasks[i]);
          for (QueuedSubgame* record : tasks[i].records) AddSolvedRecord(queue, *record);
        });
      });
  });
  error.Rethrow();
}

}  // namespace skarvel::engine
