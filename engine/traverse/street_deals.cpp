// Deals of the turn and river card: values over the remaining deck with card
// removal, split subgames queued in phase 0 and taken up in phase 2, and the
// values best-response passes keep at split roots.
#include <algorithm>
#include <vector>

#include "engine/compression_pair.h"
#include "engine/distributed/remote_subgames.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/ev_target.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_card_team.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/subgame_queue.h"

namespace skarvel::engine {

namespace {

void Zeros(FloatBuffer& buffer, int count) {
  buffer.Resize(count, true);
  std::fill(buffer.data, buffer.data + count, 0.0f);
}

// A copy of source into target, whatever target held (a source without data
// leaves target without data, of the source's count).
void CopyInto(FloatBuffer& target, const FloatBuffer& source) {
  target.Release();
  target.CopyFrom(source);
}

void StoreSplitValues(TraversalContext& c, SplitCardState* split) {
  if (split == nullptr) return;
  const int t = c.tree->traverser;
  CopyInto(split->values[t], c.values);
  CopyInto(split->best_values[t], c.best_values);
}

void TakeStoredValues(TraversalContext& c, const SplitCardState* split) {
  if (split == nullptr) return;
  const int t = c.tree->traverser;
  CopyInto(c.values, split->values[t]);
  if (c.tree->pass_mode == kBestResponsePass) CopyInto(c.best_values, split->best_values[t]);
}

// Phase 0: one record per dealt card index, sharing one set of deal inputs.
void QueueDeal(TraversalContext& c, int32_t first, int32_t count, bool river_cards) {
  SubgameQueue& queue = CurrentSubgameQueue();
  DealBuffers& deal = queue.AddDeal();
  if (c.reach.HasData())
    deal.reach_in.CopyFrom(c.reach);
  else
    deal.reach_in.count = c.reach.count;
  if (c.own_reach.HasData()) {
    deal.own_reach_in.CopyFrom(c.own_reach);
    deal.has_own_reach = true;
  }
  deal.value_count = c.values.count;
  deal.has_best_values = c.best_values.HasData();
  deal.first_record = static_cast<int32_t>(queue.records.size());
  deal.record_count = count;
  for (int32_t i = first; i < first + count; ++i) {
    if (river_cards)
      queue.AddRecord(c.tree, c.node, c.turn, i, &deal);
    else
      queue.AddRecord(c.tree, c.node, i, -1, &deal);
  }
}

// out := sum, both over count values (out holds zeros, the sums add to zeros).
void CopySum(FloatBuffer& out, const FloatBuffer& sum) {
  if (out.HasData() && sum.HasData()) std::copy(sum.data, sum.data + out.count, out.data);
}

// Phase 2: the deal's values, the sum of its records' values in queue order (the
// context already holds zeros); the cursor passes the deal's records.
void TakeDeal(TraversalContext& c, int32_t first, int32_t count, bool river_cards) {
  SubgameQueue& queue = CurrentSubgameQueue();
  DealBuffers& deal = DealAtCursor(queue, c, first, count, river_cards);
  if (deal.solved_remotely) {
    c.values.Add(deal.remote_values);
    if (deal.has_best_values) c.best_values.Add(deal.remote_best_values);
    deal.remote_values.Release();
    deal.remote_best_values.Release();
  } else if (deal.summed) {
    CopySum(c.values, deal.values_sum);
    if (deal.has_best_values) CopySum(c.best_values, deal.best_values_sum);
    deal.values_sum.Release();
    deal.best_values_sum.Release();
  }
  deal.reach_in.Release();
  deal.own_reach_in.Release();
  queue.cursor += count;
}

// The reach into a turn root adds into its split entry. Compared with a solve on
// workers, it takes the 16-bit round trip first, as the workers' copy does.
void AccumulateTurnRootReach(TraversalContext& c, SplitCardState& split) {
  const int player = 1 - c.tree->traverser;
  if (!LocalReachQuantization()) return AccumulateSplitReach(split, player, c.reach, SplitReachWeight(*c.tree));
  FloatBuffer quantized;
  quantized.CopyFrom(c.reach);
  QuantizeReaches(quantized);
  AccumulateSplitReach(split, player, quantized, SplitReachWeight(*c.tree));
}

}  // namespace

void TurnDeal(TraversalContext& c) {
  GameTree& tree = *c.tree;
  GameNode& node = *c.node;
  const int hands = static_cast<int>(tree.board_tables->hands.size());
  const bool best_response = tree.pass_mode == kBestResponsePass;
  const bool decision = node.IsDecision();
  SplitCardState* split = decision && node.split_states ? &node.split_states[0] : nullptr;
  const EVTarget* target = tree.pass_mode == kEvPass ? tree.ev_target : nullptr;

  const bool stored = (best_response && decision && (tree.flags & kIncompleteTree)) ||
                      (target != nullptr && decision &&
                       (target->node->street == 1 || (target->node->street == 2 && target->turn < 0)));
  if (stored) {
    if (tree.phase == 2) {
      TakeStoredValues(c, split);
    } else {
      Zeros(c.values, hands);
      if (best_response) Zeros(c.best_values, hands);
    }
    return;
  }

  Zeros(c.values, hands);
  if (best_response) Zeros(c.best_values, hands);
  const int32_t turns = static_cast<int32_t>(tree.board_tables->turns.size());
  const bool one_turn = target != nullptr && target->turn >= 0;
  const int32_t first = one_turn ? target->turn : 0;
  const int32_t count = one_turn ? 1 : turns;
  if (tree.phase == 0) {
    if (tree.pass_mode == kUpdatePass && split != nullptr) AccumulateTurnRootReach(c, *split);
    QueueDeal(c, first, count, false);
  } else if (tree.phase == 2) {
    TakeDeal(c, first, count, false);
  }
  const float factor = DealChanceFactor(tree, 45);
  ScaleValues(c.values, factor);
  ScaleValues(c.best_values, factor);
  if (best_response) StoreSplitValues(c, split);
}

void RiverDeal(TraversalContext& c) {
  GameTree& tree = *c.tree;
  GameNode& node = *c.node;
  const cards::TurnTables& turn = c.Turn();
  const int hands = static_cast<int>(turn.hands.size());
  const bool best_response = tree.pass_mode == kBestResponsePass;
  const bool decision = node.IsDecision();
  SplitCardState* split = decision && node.split_states ? &node.split_states[c.turn] : nullptr;
  const EVTarget* target = tree.pass_mode == kEvPass ? tree.ev_target : nullptr;

  const bool stored =
      (best_response && decision && (tree.flags & kIncompleteTree)) ||
      (tree.pass_mode == kEvPass && decision && !(target != nullptr && target->node->street == 3 && target->river >= 0));
  if (stored) return TakeStoredValues(c, split);

  Zeros(c.values, hands);
  if (best_response) Zeros(c.best_values, hands);
  if (tree.pass_mode == kUpdatePass && split != nullptr)
    AccumulateSplitReach(*split, 1 - tree.traverser, c.reach, SplitReachWeight(tree));

  const int32_t rivers = static_cast<int32_t>(turn.rivers.size());
  if (tree.nodes[0].street > 1) {
    // A tree rooted on the turn splits at every river deal.
    if (tree.phase == 0)
      QueueDeal(c, 0, rivers, true);
    else if (tree.phase == 2)
      TakeDeal(c, 0, rivers, true);
  } else if (c.reach.HasData()) {
    const bool sums = tree.pass_mode != kUpdatePass || (AveragingBegun(tree) && tree.update_sums);
    if (decision && tree.pass_mode != kEvPass && DecideRiverCardSharing()) {
      std::vector<RiverCardJob> jobs(1);
      jobs[0] = {&node, &c.reach, &c.own_reach, c.values.data, c.best_values.data};
      TraverseRiverCardsOnResolveTeam(tree, c.turn, jobs, sums);
    } else {
      RiverStoragesOpen open(tree, node, c.turn, false, sums);
      for (int32_t r = 0; r < rivers; ++r) {
        const cards::RiverTables& river = turn.rivers[r];
        TraversalContext child(&tree, &node, c.turn, r);
        RestrictReach(river, child.reach, c.reach);
        if (c.own_reach.count > 0) RestrictReach(river, child.own_reach, c.own_reach);
        CFRTraverse(child);
        AddExpanded(river, c.values.data, child.values, 1.0);
        if (best_response) AddExpanded(river, c.best_values.data, child.best_values, 1.0);
      }
    }
  }
  const float factor = DealChanceFactor(tree, 44);
  ScaleValues(c.values, factor);
  ScaleValues(c.best_values, factor);
  if (best_response) StoreSplitValues(c, split);
}

float DealChanceFactor(const GameTree& tree, int cards_left) {
  const int k = tree.board_tables->rules.low_rank;
  return static_cast<float>(1.0 / static_cast<double>(cards_left - 4 * k));
}

}  // namespace skarvel::engine
