/*
 * Solves a river subtree by listing its terminals, evaluating them together and then folding the
 * results back up the tree. The walk down carries the opponent's reach, multiplied by the strategy
 * at each opponent node; the walk up combines child values and updates the traverser's regrets.
 * The two walks share only per-thread lists and cursors, so they must visit children in the same
 * order and stop at the same nodes. Nodes at the turn boundary and task roots are listed apart,
 * and their values have to be in place before the second walk.
 */
#include "engine/traverse/river_walks.h"

#include <stdexcept>
#include <vector>

#include "engine/compression_pair.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/node_strategy.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_batch_eval.h"
#include "engine/traverse/terminal_values.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

// A turn fold terminal, or a river-street node before the river is dealt.
bool IsTurnBoundary(const TraversalContext& c) {
  const GameNode& node = *c.node;
  return c.river < 0 && (node.street == 3 || !node.IsDecision());
}

// Per thread, so setting it for one thread leaves the walks of the others unaffected.
thread_local RiverTaskRoots* task_roots = nullptr;

bool IsTaskRoot(const TraversalContext& c) {
  return task_roots != nullptr && (*task_roots->marked)[c.node - c.tree->nodes.data()] != 0;
}

// Without consume the caller still needs its reach for sibling actions, so the list gets a copy.
void AppendTaskRoot(TraversalContext& c, bool consume) {
  task_roots->nodes.push_back(c.node);
  task_roots->reaches.push_back(consume ? std::move(c.reach) : FloatBuffer());
  if (!consume) task_roots->reaches.back().CopyFrom(c.reach);
}

bool NodeLocked(const TraversalContext& c) {
  return (c.node->regret_storage->LockRecord(c.turn, c.river)->flags & storage::kLocked) != 0;
}

// Pushes to all three lists so that one index fits them all. A fold gets its values now and an
// empty reach; at other nodes the values entry is a place to be filled before the second walk.
void AppendBoundary(TraversalContext& c) {
  TurnBatch& turn_batch = ThreadTurnBatch();
  FloatBuffer reach;
  if (c.node->kind == kFoldNode) {
    TerminalPayoff(c);
  } else if (c.reach.HasData()) {
    reach.Resize(c.reach.count, true);
    std::copy(c.reach.data, c.reach.data + c.reach.count, reach.data);
  } else {
    reach.count = c.reach.count;
  }
  turn_batch.nodes.push_back(c.node);
  turn_batch.reaches.push_back(std::move(reach));
  turn_batch.values.push_back(std::move(c.values));
}

constexpr const char* kWalksOutOfStep = "internal error (river walks out of step)";

// The second walk's values for a node the first walk listed: the entry at the
// cursor, which must be that node's (the walks go down in the same order).
FloatBuffer TakeListedValues(const std::vector<GameNode*>& nodes, std::vector<FloatBuffer>& values, int32_t& cursor,
                             const GameNode* node) {
  const size_t k = static_cast<size_t>(cursor);
  // The length of values is checked separately because AppendTaskRoot lists only nodes and
  // reaches; a task's values are added elsewhere.
  if (cursor < 0 || k >= nodes.size() || k >= values.size() || nodes[k] != node)
    throw std::logic_error(kWalksOutOfStep);
  ++cursor;
  return std::move(values[k]);
}

// A pooled copy (an empty buffer of the same count without data).
FloatBuffer PooledCopy(const FloatBuffer& source) {
  FloatBuffer copy;
  if (!source.HasData()) {
    copy.count = source.count;
    return copy;
  }
  copy.Resize(source.count, true);
  std::copy(source.data, source.data + source.count, copy.data);
  return copy;
}

void AppendTerminal(RiverBatch& batch, const GameNode& node, int traverser, FloatBuffer reach) {
  batch.entries.push_back({TerminalPayoffOf(node, traverser), batch.mask_group, node.kind});
  batch.reach_store.push_back(std::move(reach));
}

// The traverser's own action leaves the opponent's reach unchanged, so one buffer is lent to each
// child in turn and moved back afterwards. Only the last child may keep it, and only when no
// showdown and fold pair follows.
void FlattenTraverserNode(TraversalContext& c, bool consume) {
  GameTree& tree = *c.tree;
  const GameNode& node = *c.node;
  const int n = node.ActionCount();
  // With four actions ending in showdown and fold, walked is 2 and the pair is appended
  // afterwards, which still keeps action order for the second walk.
  const bool pair = node.street == 3 && n >= 2 && tree.nodes[node.children[n - 1]].kind == kFoldNode &&
                    tree.nodes[node.children[n - 2]].kind == kShowdownNode;
  const int walked = pair ? n - 2 : n;
  for (int a = 0; a < walked; ++a) {
    TraversalContext child = c.Child(&tree.nodes[node.children[a]]);
    child.reach = std::move(c.reach);
    FlattenRiverSubtree(child, consume && !pair && a == n - 1);
    c.reach = std::move(child.reach);
  }
  if (!pair) return;
  // The showdown and fold children are listed next to each other with equal reaches.
  RiverBatch& batch = ThreadRiverBatch();
  FloatBuffer showdown_reach = consume ? std::move(c.reach) : PooledCopy(c.reach);
  // Copied from showdown_reach because c.reach may just have been moved away.
  FloatBuffer fold_reach = PooledCopy(showdown_reach);
  AppendTerminal(batch, tree.nodes[node.children[n - 2]], tree.traverser, std::move(showdown_reach));
  AppendTerminal(batch, tree.nodes[node.children[n - 1]], tree.traverser, std::move(fold_reach));
}

void FlattenOpponentNode(TraversalContext& c) {
  GameTree& tree = *c.tree;
  const GameNode& node = *c.node;
  const int n = node.ActionCount();
  const bool skip_sums =
      !AveragingBegun(tree) || node.average_storage == nullptr || (node.street == 3 && !tree.update_sums);
  ActionBuffers strategies(n);
  const ActionDefaults defaults = DefaultStrategy(n);
  // On false the reach has not been multiplied in, so the strategy is fetched without it and
  // weighted here. Either way strategies[a] ends up as the opponent's reach after action a.
  if (!NodeCurrentStrategy(node, strategies, c.turn, c.river, &c.reach, defaults.data())) {
    NodeCurrentStrategy(node, strategies, c.turn, c.river, nullptr, defaults.data());
    for (int a = 0; a < n; ++a) ApplyReachToStrategy(strategies[a], c.reach);
  }
  // The sums must be added before the loop below, which moves the strategy buffers into the
  // children.
  if (!skip_sums && tree.pass_mode == kUpdatePass) {
    const double weight = StrategySumWeight(tree);
    if (!NodeLocked(c) && weight > 0)
      node.average_storage->AddAverageStrategy(c.turn, c.river, strategies.data(), static_cast<float>(weight));
  }
  for (int a = 0; a < n; ++a) {
    TraversalContext child = c.Child(&tree.nodes[node.children[a]]);
    child.reach = std::move(strategies[a]);
    FlattenRiverSubtree(child, true);
  }
}

// Gathers the child values in action order, with any EV boost applied before they enter the node
// value and the regrets. The fused update does both in one step; when it declines, or the node is
// locked, the value is computed here.
void ProcessTraverserNode(TraversalContext& c) {
  GameTree& tree = *c.tree;
  GameNode& node = *c.node;
  const int n = node.ActionCount();
  ActionBuffers child_values(n);
  for (int a = 0; a < n; ++a) {
    TraversalContext child = c.Child(&tree.nodes[node.children[a]]);
    ProcessRiverBatch(child);
    if (tree.pass_mode == kUpdatePass && child.node->ev_boost != 0.0f) ApplyEVBoost(c, child);
    child_values[a] = std::move(child.values);
  }
  const bool locked = NodeLocked(c);
  const storage::RunList* runs = RegretRuns(c);
  const double scale = RegretScale(c);
  const ActionDefaults defaults = DefaultStrategy(n);
  if (!locked && node.regret_storage->UpdateRegretsFused(c.turn, c.river, c.values, child_values.data(), runs, scale,
                                                         defaults.data()))
    return;

  ActionBuffers strategies(n);
  NodeCurrentStrategy(node, strategies, c.turn, c.river, nullptr, defaults.data());
  // The node value is the strategy-weighted sum: probabilities 0.25 and 0.75 with child values 4
  // and 8 give 1 + 6 = 7. It uses the strategy from before this pass's regret update.
  c.values = std::move(strategies[0]);
  MultiplyInPlace(c.values, child_values[0]);
  for (int a = 1; a < n; ++a) AddProduct(c.values, strategies[a], child_values[a]);
  if (!c.values.HasData()) {
    c.values.count = child_values[0].count;
    return;
  }
  if (!locked) node.regret_storage->UpdateRegrets(c.turn, c.river, c.values, child_values.data(), runs, scale);
}

}  // namespace

TurnBatch& ThreadTurnBatch() {
  thread_local TurnBatch batch;
  return batch;
}

// A walk that starts at a marked node while roots are set stops right there, so a thread solving a
// task's own subtree needs null here.
void SetRiverTaskRoots(RiverTaskRoots* roots) { task_roots = roots; }

// The boundary test comes first because an undealt river node is also a decision node.
// ProcessRiverBatch must make the same tests in the same order.
void FlattenRiverSubtree(TraversalContext& c, bool consume) {
  if (IsTurnBoundary(c)) return AppendBoundary(c);
  if (IsTaskRoot(c)) return AppendTaskRoot(c, consume);
  const GameNode& node = *c.node;
  if (!node.IsDecision()) {
    AppendTerminal(ThreadRiverBatch(), node, c.tree->traverser, consume ? std::move(c.reach) : PooledCopy(c.reach));
    return;
  }
  if (node.player == c.tree->traverser)
    FlattenTraverserNode(c, consume);
  else
    FlattenOpponentNode(c);
}

void ProcessRiverBatch(TraversalContext& c) {
  if (IsTurnBoundary(c)) {
    TurnBatch& turn_batch = ThreadTurnBatch();
    c.values = TakeListedValues(turn_batch.nodes, turn_batch.values, turn_batch.cursor, c.node);
    return;
  }
  if (IsTaskRoot(c)) {
    c.values = TakeListedValues(task_roots->nodes, task_roots->values, task_roots->cursor, c.node);
    return;
  }
  const GameNode& node = *c.node;
  if (!node.IsDecision()) {
    RiverBatch& batch = ThreadRiverBatch();
    // Only the count can be checked: the entries may be another walk's by now.
    if (static_cast<size_t>(batch.output_cursor) >= batch.outputs.size()) throw std::logic_error(kWalksOutOfStep);
    c.values = std::move(batch.outputs[batch.output_cursor++]);
    return;
  }
  if (node.player == c.tree->traverser) return ProcessTraverserNode(c);
  // Child values are added without weights because the opponent's strategy is already in the
  // reaches: a reach of 0.6 split 0.25 to 0.75 went down as 0.15 and 0.45.
  const int n = node.ActionCount();
  for (int a = 0; a < n; ++a) {
    TraversalContext child = c.Child(&c.tree->nodes[node.children[a]]);
    ProcessRiverBatch(child);
    if (a == 0)
      c.values = std::move(child.values);
    else
      c.values.Add(child.values);
  }
}

void TraverseRiverBatch(TraversalContext& c) {
  RiverBatch& batch = ThreadRiverBatch();
  batch.mask_records.clear();
  batch.mask_group = 0;
  // An upper bound for the reserves, since terminals below task roots are not listed in this
  // batch.
  const int32_t terminals = CountTerminalNodes(*c.tree, static_cast<int32_t>(c.node - c.tree->nodes.data()));
  batch.entries.reserve(terminals);
  batch.reach_store.reserve(terminals);
  batch.outputs.reserve(terminals);
  // Gives up the context's reach, which must not be read after this call.
  FlattenRiverSubtree(c, true);
  EvaluateRiverBatch(batch, c.River());
  ProcessRiverBatch(c);
}

}  // namespace skarvel::engine
