// The update pass of one turn card's subgame of a flop tree: the turn street walked
// once, then its river subtrees evaluated either one at a time (method 0) or, per
// river card, several subtrees in one batch (method 1), then the turn street
// walked again with the subtrees' values.
#include <algorithm>

#include "engine/compression_pair.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/eval_method.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_batch_eval.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/river_walks.h"
#include "eval/perf_counters.h"

namespace skarvel::engine {

namespace {

int32_t NodeIndex(const GameTree& tree, const GameNode* node) { return static_cast<int32_t>(node - tree.nodes.data()); }

void AccumulateRiverRootReach(const TraversalContext& c, GameNode& node, const FloatBuffer& reach) {
  if (node.IsDecision() && node.split_states)
    AccumulateSplitReach(node.split_states[c.turn], 1 - c.tree->traverser, reach, SplitReachWeight(*c.tree));
}

void ZeroValues(FloatBuffer& buffer, int count) {
  buffer.Resize(count, true);
  std::fill(buffer.data, buffer.data + count, 0.0f);
}

// Method 0: each river subtree on its own, all its river cards.
void EvaluateSubtreesOneByOne(TraversalContext& c, TurnBatch& turn_batch) {
  GameTree& tree = *c.tree;
  const cards::TurnTables& turn = c.Turn();
  const int hands = static_cast<int>(turn.hands.size());
  for (size_t i = 0; i < turn_batch.nodes.size(); ++i) {
    GameNode& node = *turn_batch.nodes[i];
    if (node.street != 3) continue;
    TraversalContext deal(&tree, &node, c.turn, -1);
    deal.reach = std::move(turn_batch.reaches[i]);
    ZeroValues(deal.values, hands);
    AccumulateRiverRootReach(c, node, deal.reach);
    if (deal.reach.HasData()) {
      const bool sums = AveragingBegun(tree) && tree.update_sums;
      RiverStoragesOpen open(tree, node, c.turn, false, sums);
      for (int32_t r = 0; r < static_cast<int32_t>(turn.rivers.size()); ++r) {
        const cards::RiverTables& river = turn.rivers[r];
        TraversalContext child(&tree, &node, c.turn, r);
        RestrictReach(river, child.reach, deal.reach);
        CFRTraverse(child);
        AddExpanded(river, deal.values.data, child.values, 1.0);
      }
      ScaleValues(deal.values, DealChanceFactor(44));
    }
    turn_batch.values[i] = std::move(deal.values);
  }
}

// End (exclusive) of the chunk that starts at `first`: consecutive boundary nodes
// whose river subtrees hold at most eval_cap terminals together (at least one node).
size_t ChunkEnd(const GameTree& tree, const TurnBatch& turn_batch, size_t first, const std::vector<int32_t>& terminals) {
  const int64_t cap = eval_cap.load(std::memory_order_relaxed);
  int64_t sum = 0;
  size_t end = first;
  for (; end < turn_batch.nodes.size(); ++end) {
    const int64_t add = turn_batch.nodes[end]->street == 3 ? terminals[end] : 0;
    if (end > first && sum + add > cap) break;
    sum += add;
  }
  return end;
}

// Method 1: per chunk of river subtrees and per river card, every terminal of the
// chunk's subtrees in one river batch.
void EvaluateSubtreesBatched(TraversalContext& c, TurnBatch& turn_batch) {
  GameTree& tree = *c.tree;
  const cards::TurnTables& turn = c.Turn();
  const int hands = static_cast<int>(turn.hands.size());
  const size_t count = turn_batch.nodes.size();
  std::vector<int32_t> terminals(count, 0);
  for (size_t i = 0; i < count; ++i)
    if (turn_batch.nodes[i]->street == 3) terminals[i] = CountTerminalNodes(tree, NodeIndex(tree, turn_batch.nodes[i]));
  const int32_t reserve = CountTerminalNodes(tree, NodeIndex(tree, c.node));

  RiverBatch& batch = ThreadRiverBatch();
  std::vector<FloatBuffer> river_reaches(count);
  std::vector<float*> targets;
  std::vector<const FloatBuffer*> sources;
  std::vector<FloatBuffer> collected;
  for (size_t first = 0; first < count;) {
    const size_t end = ChunkEnd(tree, turn_batch, first, terminals);
    for (int32_t r = 0; r < static_cast<int32_t>(turn.rivers.size()); ++r) {
      const cards::RiverTables& river = turn.rivers[r];
      ResetRiverBatch(batch, river, nullptr, reserve);
      batch.mask_records.clear();
      for (size_t m = first; m < end; ++m) {
        GameNode& node = *turn_batch.nodes[m];
        batch.mask_records.emplace_back();
        if (node.street != 3) continue;
        if (r == 0) {
          ZeroValues(turn_batch.values[m], hands);
          AccumulateRiverRootReach(c, node, turn_batch.reaches[m]);
        }
        RestrictReach(river, river_reaches[m], turn_batch.reaches[m]);
        FillRunMasks(batch.mask_records.back(), river_reaches[m].data, river);
      }
      for (size_t m = first; m < end; ++m) {
        if (turn_batch.nodes[m]->street != 3) continue;
        batch.mask_group = static_cast<int32_t>(m - first);
        TraversalContext child(&tree, turn_batch.nodes[m], c.turn, r);
        child.reach = std::move(river_reaches[m]);
        FlattenRiverSubtree(child, true);
      }
      EvaluateRiverBatch(batch, river);
      batch.mask_records.clear();
      targets.clear();
      sources.clear();
      collected.clear();
      collected.reserve(end - first);
      for (size_t m = first; m < end; ++m) {
        if (turn_batch.nodes[m]->street != 3) continue;
        TraversalContext child(&tree, turn_batch.nodes[m], c.turn, r);
        ProcessRiverBatch(child);
        if (!child.values.HasData()) continue;
        collected.push_back(std::move(child.values));
        targets.push_back(turn_batch.values[m].data);
      }
      for (const FloatBuffer& values : collected) sources.push_back(&values);
      AddExpandedMany(river, targets.data(), sources.data(), static_cast<int>(sources.size()));
    }
    for (size_t m = first; m < end; ++m)
      if (turn_batch.nodes[m]->street == 3) ScaleValues(turn_batch.values[m], DealChanceFactor(44));
    first = end;
  }
}

}  // namespace

void TraverseRiverRoots(TraversalContext& c, TurnBatch& turn_batch) {
  uint64_t start = 0;
  if (ChooseEvalMethod(c, &start) == 1)
    EvaluateSubtreesBatched(c, turn_batch);
  else
    EvaluateSubtreesOneByOne(c, turn_batch);
}

void TraverseTurnRoot(TraversalContext& c) {
  TurnBatch& turn_batch = ThreadTurnBatch();
  turn_batch.Clear();
  FlattenRiverSubtree(c, true);
  uint64_t start = 0;
  const int method = ChooseEvalMethod(c, &start);
  if (eval_mode.load(std::memory_order_relaxed) > 0 || c.tree->iterations >= 40) eval::CountEvalMethod(method);
  if (method == 1)
    EvaluateSubtreesBatched(c, turn_batch);
  else
    EvaluateSubtreesOneByOne(c, turn_batch);
  turn_batch.cursor = 0;
  ProcessRiverBatch(c);
  RecordEvalTiming(c, method, start);
}

}  // namespace skarvel::engine
