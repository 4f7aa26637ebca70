/*
 * Picks how the river subtrees under a turn root are evaluated, from tree size or from measured
 * cycles. ChooseEvalMethod hands out a method and, while timing, a start count; RecordEvalTiming
 * takes both back and adds the elapsed cycles to the node's record, which later choices compare.
 */
#include "engine/traverse/eval_method.h"

#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/river_walks.h"
#include "eval/perf_counters.h"

namespace skarvel::engine {

namespace {

constexpr int kTimedFirst = 30;
constexpr int kTimedLast = 39;
constexpr int32_t kMaxBatchedDecisionNodes = 999;

// The timing record of the traverser and turn card at the context's turn root.
EvalTiming* TimingEntry(const TraversalContext& c) {
  // Null when the node has no record or no turn card is set; ChooseEvalMethod then settles on
  // method 0.
  if (!c.node->eval_timing || c.turn < 0 || c.turn >= kTurnCards) return nullptr;
  return &c.node->eval_timing[c.tree->traverser * kTurnCards + c.turn];
}

}  // namespace

int StaticEvalMethod(const TraversalContext& c) {
  const GameTree& tree = *c.tree;
  if (TreeNeedsRiverOpening(tree) || tree.node_counts[kDecisionNode] > kMaxBatchedDecisionNodes || RakeOn()) return 0;
  const TurnBatch& turn_batch = ThreadTurnBatch();
  int64_t terminals = 0, subtrees = 0;
  for (const GameNode* node : turn_batch.nodes) {
    if (node->street != 3) continue;
    terminals += CountTerminalNodes(tree, static_cast<int32_t>(node - tree.nodes.data()));
    ++subtrees;
  }
  if (subtrees == 0) return 1;
  const float mean = static_cast<float>(static_cast<double>(terminals) / static_cast<double>(subtrees));
  // 15 terminals over 2 subtrees give 7.5 and method 1; 16 give 8.0 and method 0.
  return mean < 8.0f ? 1 : 0;
}

int ChooseEvalMethod(const TraversalContext& c, uint64_t* start) {
  if (TreeNeedsRiverOpening(*c.tree) || TimingEntry(c) == nullptr) return 0;
  switch (eval_mode.load(std::memory_order_relaxed)) {
    case 2:
      return 0;
    case 3:
      return 1;
    case 1:
      return StaticEvalMethod(c);
    default:
      break;
  }
  const int t = c.tree->iterations;
  if (t < kTimedFirst) return StaticEvalMethod(c);
  if (t <= kTimedLast) {
    *start = eval::ReadCycleCounter();
    // Iteration 30 times method 1, 31 method 0, and so on, so the window is split evenly between
    // them.
    return t % 2 == 0 ? 1 : 0;
  }
  const EvalTiming& timing = *TimingEntry(c);
  // A method that was never timed cannot be compared: take the batched one.
  if (timing.calls[0] == 0 || timing.calls[1] == 0) return 1;
  const double mean0 = static_cast<double>(timing.cycles[0]) / timing.calls[0];
  const double mean1 = static_cast<double>(timing.cycles[1]) / timing.calls[1];
  // This also catches a mean0 of 0 before the division. Method 1 must win by over one percent:
  // against a mean0 of 1000, 995 still gives 0 and 985 gives 1.
  if (mean1 >= mean0) return 0;
  return mean1 / mean0 < 0.99 ? 1 : 0;
}

void RecordEvalTiming(const TraversalContext& c, int method, uint64_t start) {
  const int t = c.tree->iterations;
  if (eval_mode.load(std::memory_order_relaxed) != 0 || TreeNeedsRiverOpening(*c.tree) || t < kTimedFirst ||
      t > kTimedLast)
    return;
  EvalTiming* timing = TimingEntry(c);
  if (timing == nullptr) return;
  timing->calls[method] += 1;
  timing->cycles[method] += eval::ReadCycleCounter() - start;
}

}  // namespace skarvel::engine
