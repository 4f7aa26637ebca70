#include "engine/traverse/river_card_tasks.h"

#include <algorithm>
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
// kTaskTerminals terminals together (at least one record), in queue order: the
// plan's records first .. end - 1.
struct CardTask {
  int32_t first = 0, end = 0;
  int64_t terminals = 0;
  int32_t place = 0;  // among its card's tasks
};

// The tasks of a pass: the first task of every card in card order, then the second,
// and so on. Every card splits its records alike, so a run of consecutive tasks holds
// the same subtrees on consecutive cards: a thread that takes such a run (TaskLists)
// adds their values into the deals' sums in turn, where those sums stay in its caches.
struct CardPlan {
  std::vector<QueuedSubgame*> records;  // grouped by river card, queue order within a card
  std::vector<int64_t> terminals;       // per record of `records`
  std::vector<CardTask> tasks;
  std::vector<int32_t> per_card;
};

// The plan of the queue's records, made by the pass that solves by it.
CardPlan PlanCardTasks(const SubgameQueue& queue) {
  CardPlan plan;
  const GameTree& tree = *queue.records[0]->context.tree;
  const int64_t cap = std::min<int64_t>(kTaskTerminals, eval_cap.load(std::memory_order_relaxed));
  // A counting sort of the records by river card, stable in queue order.
  int32_t cards = 0;
  for (const auto& record : queue.records) cards = std::max(cards, record->context.river + 1);
  plan.per_card.assign(static_cast<size_t>(cards) + 1, 0);
  for (const auto& record : queue.records) ++plan.per_card[record->context.river + 1];
  for (int32_t r = 0; r < cards; ++r) plan.per_card[r + 1] += plan.per_card[r];
  plan.records.resize(queue.records.size());
  plan.terminals.resize(queue.records.size());
  for (const auto& deal : queue.deals) {
    if (deal->record_count == 0) continue;
    const GameNode* root = queue.records[deal->first_record]->context.node;
    const int64_t terminals = CountTerminalNodes(tree, static_cast<int32_t>(root - tree.nodes.data()));
    for (int32_t k = deal->first_record; k < deal->first_record + deal->record_count; ++k) {
      const int32_t at = plan.per_card[queue.records[k]->context.river]++;
      plan.records[at] = queue.records[k].get();
      plan.terminals[at] = terminals;
    }
  }
  plan.tasks.reserve(plan.records.size());
  for (int32_t k = 0; k < static_cast<int32_t>(plan.records.size()); ++k) {
    const bool new_card = k == 0 || plan.records[k]->context.river != plan.records[k - 1]->context.river;
    if (new_card || plan.tasks.back().terminals + plan.terminals[k] > cap)
      plan.tasks.push_back({k, k, 0, new_card ? 0 : plan.tasks.back().place + 1});
    plan.tasks.back().end = k + 1;
    plan.tasks.back().terminals += plan.terminals[k];
  }
  std::stable_sort(plan.tasks.begin(), plan.tasks.end(),
                   [](const CardTask& a, const CardTask& b) { return a.place < b.place; });
  return plan;
}

// The task's subtrees for its river card in one batch; each record receives its
// values over the card's hand list (unpooled: the deal's sums release them).
void SolveCardTask(const CardPlan& plan, const CardTask& task) {
  QueuedSubgame* const* records = plan.records.data() + task.first;
  const size_t count = static_cast<size_t>(task.end - task.first);
  const TraversalContext& first = records[0]->context;
  GameTree& tree = *first.tree;
  const cards::RiverTables& river = first.River();
  RiverBatch& batch = ThreadRiverBatch();
  ResetRiverBatch(batch, river, nullptr, static_cast<int32_t>(task.terminals));
  batch.mask_records.clear();
  std::vector<FloatBuffer> reaches(count);
  for (size_t m = 0; m < count; ++m) {
    RestrictReach(river, reaches[m], records[m]->deal->reach_in);
    batch.mask_records.emplace_back();
    FillRunMasks(batch.mask_records.back(), reaches[m].data, river);
  }
  for (size_t m = 0; m < count; ++m) {
    const TraversalContext& c = records[m]->context;
    batch.mask_group = static_cast<int32_t>(m);
    TraversalContext child(&tree, c.node, c.turn, c.river);
    child.reach = std::move(reaches[m]);
    FlattenRiverSubtree(child, true);
  }
  EvaluateRiverBatch(batch, river);
  batch.mask_records.clear();
  batch.mask_group = 0;
  for (size_t m = 0; m < count; ++m) {
    QueuedSubgame& record = *records[m];
    const TraversalContext& c = record.context;
    TraversalContext child(&tree, c.node, c.turn, c.river);
    ProcessRiverBatch(child);
    record.values.CopyFrom(child.values);
    child.values.Release();
  }
}

}  // namespace

bool QueueSolvableByRiverCard(const SubgameQueue& queue) {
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

void SolveQueueByRiverCard(SubgameQueue& queue, int team) {
  const GameTree& tree = *queue.records[0]->context.tree;
  const CardPlan plan = PlanCardTasks(queue);
  const int count = static_cast<int>(plan.tasks.size());
  FirstError error;
  // The same tasks come every pass: each stays on its thread, with its river storage.
  TaskLists lists(team, count);
  RunTeam(team, count, [&](TeamThread& thread) {
    ActivePoolScope pool(tree, error);
    if (!pool.active()) return;  // the pass fails; the others take this thread's tasks
    lists.Run([&](int i) {
      thread.Work([&] {
        error.Run([&] {
          const CardTask& task = plan.tasks[i];
          SolveCardTask(plan, task);
          for (int32_t k = task.first; k < task.end; ++k) AddSolvedRecord(queue, *plan.records[k]);
        });
      });
    });
  });
  error.Rethrow();
}

}  // namespace skarvel::engine
