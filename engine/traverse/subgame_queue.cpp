// The subgame queue of the running pass and its records' bookkeeping.
#include "engine/traverse/subgame_queue.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/traverse/range_kernels.h"

namespace skarvel::engine {

void AddSubgameValues(const QueuedSubgame& record, float* values, const FloatBuffer& subgame) {
  const TraversalContext& c = record.context;
  if (c.river >= 0) return AddExpanded(c.River(), values, subgame, 1.0);
  const cards::TurnTables& turn = c.Turn();
  for (int j = 0; j < static_cast<int>(turn.copy_maps.size()); ++j)
    ScatterAddWeighted(values, subgame, turn.copy_maps[j].data(),
                       CopyWeight(turn.copy_deck_weights, j, turn.deck_normaliser, 1.0));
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

namespace {

// Whether the record deals card `card` (a river card on the context's turn, or a
// turn card) below the context's node, as part of `deal`.
bool DealsCard(const QueuedSubgame& record, const TraversalContext& c, const DealBuffers& deal, int32_t card,
               bool river_cards) {
  const TraversalContext& r = record.context;
  const bool board = river_cards ? r.turn == c.turn && r.river == card : r.turn == card && r.river < 0;
  return record.deal == &deal && r.tree == c.tree && r.node == c.node && board;
}

}  // namespace

DealBuffers& DealAtCursor(SubgameQueue& queue, const TraversalContext& c, int32_t first, int32_t count,
                          bool river_cards) {
  const int32_t cursor = queue.cursor;
  const int32_t size = static_cast<int32_t>(queue.records.size());
  if (count < 1 || cursor < 0 || cursor >= size || count > size - cursor || queue.records[cursor]->deal == nullptr)
    throw std::logic_error(kQueueOutOfStep);
  DealBuffers& deal = *queue.records[cursor]->deal;
  // QueueDeal fills a deal's records in one run: its ends and its bounds vouch for it.
  const bool belongs = deal.first_record == cursor && deal.record_count == count &&
                       deal.value_count == c.values.count &&
                       DealsCard(*queue.records[cursor], c, deal, first, river_cards) &&
                       DealsCard(*queue.records[cursor + count - 1], c, deal, first + count - 1, river_cards);
  if (!belongs) throw std::logic_error(kQueueOutOfStep);
  return deal;
}

void CheckQueueTaken(const SubgameQueue& queue) {
  if (queue.cursor != static_cast<int32_t>(queue.records.size())) throw std::logic_error(kQueueOutOfStep);
}

void AddSolvedRecord(SubgameQueue& queue, QueuedSubgame& record) {
  DealBuffers& deal = *record.deal;
  record.solved.store(true);
  // Sequentially consistent flags: a thread that finds the deal taken has marked its
  // record before the holder lets go, and the holder looks again after letting go.
  while (!deal.adding.exchange(true)) {
    int32_t added = deal.added.load(std::memory_order_relaxed);
    for (; added < deal.record_count; ++added) {
      QueuedSubgame& next = *queue.records[deal.first_record + added];
      if (!next.solved.load()) break;
      for (auto [out, values] : {std::pair{&deal.values_sum, &QueuedSubgame::values},
                                 std::pair{&deal.best_values_sum, &QueuedSubgame::best_values}}) {
        if (out == &deal.best_values_sum && !deal.has_best_values) continue;
        if (added == 0) {
          out->Release();
          out->count = deal.value_count;
          out->EnsureAllocated(true);
        }
        AddSubgameValues(next, out->data, next.*values);
        (next.*values).Release();
      }
      next.solved.store(false, std::memory_order_relaxed);  // ready for the next pass
    }
    deal.added.store(added, std::memory_order_relaxed);
    if (added == deal.record_count) deal.summed = true;
    deal.adding.store(false);
    if (added == deal.record_count || !queue.records[deal.first_record + added]->solved.load()) return;
  }
}

namespace {

// Appends a spare entry (kept with its buffers from an earlier pass), or a new one.
// The spares keep room for every entry there is, so that Clear moves them back
// without allocating.
template <typename T>
T& AppendReused(std::vector<std::unique_ptr<T>>& list, std::vector<std::unique_ptr<T>>& spares) {
  if (spares.empty()) {
    const size_t entries = list.size() + 1;
    if (spares.capacity() < entries) spares.reserve(std::max(entries, 2 * spares.capacity()));
    list.push_back(std::make_unique<T>());
  } else {
    list.push_back(std::move(spares.back()));
    spares.pop_back();
  }
  return *list.back();
}

// Sets what differs: see QueuedSubgame.
template <typename T>
void SetIfDifferent(T& field, T value) {
  if (field != value) field = value;
}

void EmptyIfNot(FloatBuffer& buffer) {
  if (buffer.data != nullptr || buffer.count != 0) buffer = FloatBuffer();
}

void EmptyRecord(QueuedSubgame& record) {
  record.context = TraversalContext();
  record.values.Release();
  record.best_values.Release();
  record.solved.store(false, std::memory_order_relaxed);
}

}  // namespace

QueuedSubgame& SubgameQueue::AddRecord(GameTree* tree, GameNode* node, int32_t turn, int32_t river,
                                       DealBuffers* deal) {
  QueuedSubgame& record = AppendReused(records, spare_records_);
  TraversalContext& c = record.context;
  SetIfDifferent(c.tree, tree);
  SetIfDifferent(c.node, node);
  SetIfDifferent(c.turn, turn);
  SetIfDifferent(c.river, river);
  for (FloatBuffer* buffer : {&c.reach, &c.values, &c.own_reach, &c.best_values}) EmptyIfNot(*buffer);
  SetIfDifferent(record.deal, deal);
  return record;
}

DealBuffers& SubgameQueue::AddDeal() { return AppendReused(deals, spare_deals_); }

void SubgameQueue::Clear() noexcept {
  // The records of a summed deal were emptied by SolveOne and SumDeal, those of a
  // deal solved remotely never held data: only a pass that ended early leaves
  // records to empty here. (They were last touched on other threads: skipping them
  // spares the pass's thread a cache miss per record.) Deals hold runs of records
  // in queue order; records outside every deal's run are emptied too.
  const int32_t size = static_cast<int32_t>(records.size());
  int32_t next = 0;  // records before it are done
  for (const auto& deal : deals) {
    const int32_t first = std::clamp(deal->first_record, next, size);
    const int32_t end = std::clamp(deal->first_record + deal->record_count, first, size);
    for (; next < first; ++next) EmptyRecord(*records[next]);
    if (!deal->summed && !deal->solved_remotely)
      for (; next < end; ++next) EmptyRecord(*records[next]);
    next = end;
  }
  for (; next < size; ++next) EmptyRecord(*records[next]);
  // Last first: the next pass takes them back in this pass's order.
  for (size_t k = records.size(); k-- > 0;) spare_records_.push_back(std::move(records[k]));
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
    d.added.store(0, std::memory_order_relaxed);
    d.adding.store(false, std::memory_order_relaxed);
  }
  for (size_t k = deals.size(); k-- > 0;) spare_deals_.push_back(std::move(deals[k]));
  records.clear();
  deals.clear();
  cursor = 0;
}

SubgameQueue& CurrentSubgameQueue() {
  static SubgameQueue queue;
  return queue;
}

}  // namespace skarvel::engine
