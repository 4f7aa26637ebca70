// Deals of the turn and river card: values over the remaining deck with card
// removal, split subgames queued in phase 0 and taken up in phase 2, and the
// values best-response passes keep at split roots.
#include <cmath>
#include <vector>

#include "cards/hand_settings.h"
#include "engine/compression_pair.h"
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

// Chance factor 1 / (cards - 4k), computed in double and rounded to float.
float ChanceFactor(int cards_left) {
  const int k = cards::low_rank.load(std::memory_order_relaxed);
  return static_cast<float>(1.0 / static_cast<double>(cards_left - 4 * k));
}

double SplitReachWeight(const GameTree& tree) {
  return std::pow(static_cast<double>(tree.iterations + 1), solver_schedule.average_alpha);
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
    QueuedSubgame& record = queue.AddRecord();
    record.context = river_cards ? TraversalContext(c.tree, c.node, c.turn, i) : TraversalContext(c.tree, c.node, i, -1);
    record.deal = &deal;
  }
}

// out := sum, both over count values (out holds zeros, the sums add to zeros).
void CopySum(FloatBuffer& out, const FloatBuffer& sum) {
  if (out.HasData() && sum.HasData()) std::copy(sum.data, sum.data + out.count, out.data);
}

// Phase 2: the deal's values, the sum of its records' values in queue order (the
// context already holds zeros); the cursor passes the deal's records.
void TakeDeal(TraversalContext& c, int32_t records) {
  SubgameQueue& queue = CurrentSubgameQueue();
  DealBuffers& deal = *queue.records[queue.cursor]->deal;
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
  queue.cursor += records;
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
  if (tree.phase == 0) {
    if (tree.pass_mode == kUpdatePass && split != nullptr)
      AccumulateSplitReach(*split, 1 - tree.traverser, c.reach, SplitReachWeight(tree));
    if (one_turn)
      QueueDeal(c, target->turn, 1, false);
    else
      QueueDeal(c, 0, turns, false);
  } else if (tree.phase == 2) {
    TakeDeal(c, one_turn ? 1 : turns);
  }
  const float factor = ChanceFactor(45);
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
      TakeDeal(c, rivers);
  } else if (c.reach.HasData()) {
    const bool sums = tree.pass_mode != kUpdatePass || (AveragingBegun(tree) && tree.update_sums);
    if (decision && tree.pass_mode != kEvPass && ShareRiverCards()) {
      std::vector<RiverCardJob> jobs(1);
      jobs[0] = {&node, &c.reach, &c.own_reach, c.values.data, c.best_values.data};
      RunRiverCardJobs(tree, c.turn, jobs, sums);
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
  const float factor = ChanceFactor(44);
  ScaleValues(c.values, factor);
  ScaleValues(c.best_values, factor);
  if (best_response) StoreSplitValues(c, split);
}

void AddSubgameValues(const QueuedSubgame& record, float* values, const FloatBuffer& subgame) {
  const TraversalContext& c = record.context;
  if (c.river >= 0) return AddExpanded(c.River(), values, subgame, 1.0);
  const cards::TurnTables& turn = c.Turn();
  for (int j = 0; j < static_cast<int>(turn.copy_maps.size()); ++j)
    ScatterAddWeighted(values, subgame, turn.copy_maps[j].data(), CopyWeight(turn.card, j, turn.deck_normaliser, 1.0));
}

void SumDeal(SubgameQueue& queue, DealBuffers& deal) {
  auto sum = [&](FloatBuffer& out, FloatBuffer QueuedSubgame::*values) {
    out.Release();
    out.count = deal.value_count;
    out.EnsureAllocated(true);
    for (int32_t k = deal.first_record; k < deal.first_record + deal.record_count; ++k) {
      QueuedSubgame& record = *queue.records[k];
      AddSubgameValues(record, out.data, record.*values);
      (record.*values).Release();
    }
  };
  sum(deal.values_sum, &QueuedSubgame::values);
  if (deal.has_best_values) sum(deal.best_values_sum, &QueuedSubgame::best_values);
  deal.summed = true;
}

QueuedSubgame& SubgameQueue::AddRecord() {
  if (spare_records_.empty()) {
    records.push_back(std::make_unique<QueuedSubgame>());
  } else {
    records.push_back(std::move(spare_records_.back()));
    spare_records_.pop_back();
  }
  return *records.back();
}

DealBuffers& SubgameQueue::AddDeal() {
  if (spare_deals_.empty()) {
    deals.push_back(std::make_unique<DealBuffers>());
  } else {
    deals.push_back(std::move(spare_deals_.back()));
    spare_deals_.pop_back();
  }
  return *deals.back();
}

void SubgameQueue::Clear() {
  // The records of a summed deal were emptied by SolveOne and SumDeal, those of a
  // deal solved remotely never held data: only a pass that ended early leaves
  // records to empty here. (They were last touched on other threads: skipping them
  // spares the pass's thread a cache miss per record.)
  std::vector<uint8_t> clean(records.size(), 0);
  for (const auto& deal : deals)
    if (deal->summed || deal->solved_remotely)
      for (int32_t k = deal->first_record; k < deal->first_record + deal->record_count; ++k)
        if (k >= 0 && k < static_cast<int32_t>(clean.size())) clean[k] = 1;
  for (size_t k = 0; k < records.size(); ++k) {
    if (!clean[k]) {
      QueuedSubgame& r = *records[k];
      r.context = TraversalContext();
      r.values.Release();
      r.best_values.Release();
    }
    spare_records_.push_back(std::move(records[k]));
  }
  for (auto& deal : deals) {
    DealBuffers& d = *deal;
    for (FloatBuffer* buffer : {&d.reach_in, &d.own_reach_in, &d.remote_values, &d.remote_best_values,
                                &d.values_sum, &d.best_values_sum}) {
      buffer->Release();
      buffer->count = 0;
    }
    d.value_count = 0;
    d.has_own_reach = d.has_best_values = d.solved_remotely = d.summed = false;
    d.first_record = d.record_count = 0;
    d.unsolved.store(0, std::memory_order_relaxed);
    spare_deals_.push_back(std::move(deal));
  }
  records.clear();
  deals.clear();
  cursor = 0;
}

SubgameQueue& CurrentSubgameQueue() {
  static SubgameQueue queue;
  return queue;
}

}  // namespace skarvel::engine
