// The update pass of one turn card's subgame of a flop tree: the turn street walked
// once, then its river subtrees evaluated either one at a time (method 0) or, per
// river card, several subtrees in one batch (method 1), then the turn street
// walked again with the subtrees' values.
#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "engine/compression_pair.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/eval_method.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_batch_eval.h"
#include "engine/traverse/river_card_team.h"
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
      ScaleValues(deal.values, DealChanceFactor(tree, 44));
    }
    turn_batch.values[i] = std::move(deal.values);
  }
}

// Method 0 with the river cards shared among the team: the same values, added in
// the same order.
void EvaluateSubtreesOneByOneOnTeam(TraversalContext& c, TurnBatch& turn_batch) {
  GameTree& tree = *c.tree;
  const int hands = static_cast<int>(c.Turn().hands.size());
  std::vector<RiverCardJob> jobs;
  for (size_t i = 0; i < turn_batch.nodes.size(); ++i) {
    GameNode& node = *turn_batch.nodes[i];
    if (node.street != 3) continue;
    ZeroValues(turn_batch.values[i], hands);
    AccumulateRiverRootReach(c, node, turn_batch.reaches[i]);
    if (turn_batch.reaches[i].HasData()) jobs.push_back({&node, &turn_batch.reaches[i], nullptr, turn_batch.values[i].data});
  }
  TraverseRiverCardsOnResolveTeam(tree, c.turn, jobs, AveragingBegun(tree) && tree.update_sums);
  for (size_t i = 0; i < turn_batch.nodes.size(); ++i) {
    if (turn_batch.nodes[i]->street != 3 || !turn_batch.reaches[i].HasData()) continue;
    ScaleValues(turn_batch.values[i], DealChanceFactor(tree, 44));
    turn_batch.reaches[i].Release();
  }
}

// Consecutive boundary nodes whose river subtrees hold at most eval_cap terminals
// together (at least one node each): first and end (exclusive) of each.
std::vector<std::pair<size_t, size_t>> Chunks(const TurnBatch& turn_batch, const std::vector<int32_t>& terminals) {
  const int64_t cap = eval_cap.load(std::memory_order_relaxed);
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t first = 0; first < turn_batch.nodes.size();) {
    int64_t sum = 0;
    size_t end = first;
    for (; end < turn_batch.nodes.size(); ++end) {
      const int64_t add = turn_batch.nodes[end]->street == 3 ? terminals[end] : 0;
      if (end > first && sum + add > cap) break;
      sum += add;
    }
    chunks.emplace_back(first, end);
    first = end;
  }
  return chunks;
}

// The river subtrees of one chunk on river card r, every terminal in one river
// batch of the calling thread: values[m - first] := subtree m's values over the
// river's hand list (empty for turn fold terminals).
void EvaluateChunkOnRiver(const TraversalContext& c, TurnBatch& turn_batch, std::pair<size_t, size_t> chunk, int32_t r,
                          int32_t reserve, std::vector<FloatBuffer>& values) {
  const auto [first, end] = chunk;
  const cards::RiverTables& river = c.Turn().rivers[r];
  RiverBatch& batch = ThreadRiverBatch();
  ResetRiverBatch(batch, river, nullptr, reserve);
  batch.mask_records.clear();
  std::vector<FloatBuffer> river_reaches(end - first);
  for (size_t m = first; m < end; ++m) {
    batch.mask_records.emplace_back();
    if (turn_batch.nodes[m]->street != 3) continue;
    RestrictReach(river, river_reaches[m - first], turn_batch.reaches[m]);
    FillRunMasks(batch.mask_records.back(), river_reaches[m - first].data, river);
  }
  for (size_t m = first; m < end; ++m) {
    if (turn_batch.nodes[m]->street != 3) continue;
    batch.mask_group = static_cast<int32_t>(m - first);
    TraversalContext child(c.tree, turn_batch.nodes[m], c.turn, r);
    child.reach = std::move(river_reaches[m - first]);
    FlattenRiverSubtree(child, true);
  }
  EvaluateRiverBatch(batch, river);
  batch.mask_records.clear();
  values.clear();
  values.resize(end - first);
  for (size_t m = first; m < end; ++m) {
    if (turn_batch.nodes[m]->street != 3) continue;
    TraversalContext child(c.tree, turn_batch.nodes[m], c.turn, r);
    ProcessRiverBatch(child);
    values[m - first] = std::move(child.values);
  }
}

// Adds a chunk's values on river card r into its subtrees' values over the turn's hands.
void AddChunkValues(const cards::RiverTables& river, TurnBatch& turn_batch, std::pair<size_t, size_t> chunk,
                    const std::vector<FloatBuffer>& values) {
  std::vector<float*> targets;
  std::vector<const FloatBuffer*> sources;
  for (size_t m = chunk.first; m < chunk.second; ++m) {
    if (turn_batch.nodes[m]->street != 3 || !values[m - chunk.first].HasData()) continue;
    targets.push_back(turn_batch.values[m].data);
    sources.push_back(&values[m - chunk.first]);
  }
  AddExpandedMany(river, targets.data(), sources.data(), static_cast<int>(sources.size()));
}

// Method 1: per chunk of river subtrees and per river card, every terminal of the
// chunk's subtrees in one river batch; shared, each chunk and river card is a task
// of the river-card team, and each chunk's values are added in river order as its
// rivers complete.
void EvaluateSubtreesBatched(TraversalContext& c, TurnBatch& turn_batch, bool shared) {
  GameTree& tree = *c.tree;
  const cards::TurnTables& turn = c.Turn();
  const int hands = static_cast<int>(turn.hands.size());
  const size_t count = turn_batch.nodes.size();
  std::vector<int32_t> terminals(count, 0);
  for (size_t i = 0; i < count; ++i) {
    GameNode& node = *turn_batch.nodes[i];
    if (node.street != 3) continue;
    terminals[i] = CountTerminalNodes(tree, NodeIndex(tree, &node));
    ZeroValues(turn_batch.values[i], hands);
    AccumulateRiverRootReach(c, node, turn_batch.reaches[i]);
  }
  const int32_t reserve = CountTerminalNodes(tree, NodeIndex(tree, c.node));
  const std::vector<std::pair<size_t, size_t>> chunks = Chunks(turn_batch, terminals);
  const int rivers = static_cast<int>(turn.rivers.size());

  if (!shared) {
    std::vector<FloatBuffer> values;
    for (const auto& chunk : chunks)
      for (int32_t r = 0; r < rivers; ++r) {
        EvaluateChunkOnRiver(c, turn_batch, chunk, r, reserve, values);
        AddChunkValues(turn.rivers[r], turn_batch, chunk, values);
      }
  } else {
    // Per chunk and river card: the subtrees' values until they are added.
    std::vector<std::vector<FloatBuffer>> results(chunks.size() * static_cast<size_t>(rivers));
    std::deque<RiverOrderedSum> ordered;
    for (size_t k = 0; k < chunks.size(); ++k) ordered.emplace_back(rivers);
    RunOnResolveTeam(tree, static_cast<int>(results.size()), [&](int task) {
      const size_t k = static_cast<size_t>(task / rivers);
      std::vector<FloatBuffer> values;
      EvaluateChunkOnRiver(c, turn_batch, chunks[k], task % rivers, reserve, values);
      // Unpooled copies: another task may add and release them.
      std::vector<FloatBuffer>& copies = results[static_cast<size_t>(task)];
      copies.resize(values.size());
      for (size_t m = 0; m < values.size(); ++m) copies[m].CopyFrom(values[m]);
      ordered[k].Complete(task % rivers, [&](int32_t r) {
        std::vector<FloatBuffer>& added = results[k * static_cast<size_t>(rivers) + static_cast<size_t>(r)];
        AddChunkValues(turn.rivers[r], turn_batch, chunks[k], added);
        added.clear();
      });
    });
  }
  for (size_t m = 0; m < count; ++m)
    if (turn_batch.nodes[m]->street == 3) ScaleValues(turn_batch.values[m], DealChanceFactor(tree, 44));
}

void EvaluateSubtrees(TraversalContext& c, TurnBatch& turn_batch, int method) {
  const bool shared = DecideRiverCardSharing();
  if (method == 1)
    EvaluateSubtreesBatched(c, turn_batch, shared);
  else if (shared)
    EvaluateSubtreesOneByOneOnTeam(c, turn_batch);
  else
    EvaluateSubtreesOneByOne(c, turn_batch);
}

}  // namespace

void TraverseRiverRoots(TraversalContext& c, TurnBatch& turn_batch) {
  uint64_t start = 0;
  EvaluateSubtrees(c, turn_batch, ChooseEvalMethod(c, &start));
}

void TraverseTurnRoot(TraversalContext& c) {
  TurnBatch& turn_batch = ThreadTurnBatch();
  turn_batch.Clear();
  FlattenRiverSubtree(c, true);
  uint64_t start = 0;
  const int method = ChooseEvalMethod(c, &start);
  if (eval_mode.load(std::memory_order_relaxed) > 0 || c.tree->iterations >= 40) eval::CountEvalMethod(method);
  EvaluateSubtrees(c, turn_batch, method);
  turn_batch.cursor = 0;
  ProcessRiverBatch(c);
  RecordEvalTiming(c, method, start);
}

}  // namespace skarvel::engine
