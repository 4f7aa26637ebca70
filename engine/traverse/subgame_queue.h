// Split subgames queued by phase 0 of a pass: one record per split root and dealt
// card, solved in phase 1, their values taken up in phase 2 in queueing order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/traverse/traversal_context.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

// The inputs every record of one deal shares, and the size of its outputs.
struct DealBuffers {
  FloatBuffer reach_in;      // the opponent's reach at the deal (street above)
  FloatBuffer own_reach_in;  // the traverser's reach, when the pass carries it
  int32_t value_count = 0;   // hands of the street above the deal
  bool has_own_reach = false;
  bool has_best_values = false;  // best-response passes
  // Solved by workers: the deal's values over the street above, summed over the
  // workers, which phase 2 takes in place of its records' values.
  bool solved_remotely = false;
  FloatBuffer remote_values;
  FloatBuffer remote_best_values;
  // The deal's records are the queue's records first_record .. first_record +
  // record_count - 1. Solved locally, phase 1 adds their values in that order into
  // the sums below as soon as the last of them is solved (AddSubgameValues), on the
  // thread that solved it, so that phase 2 only copies them.
  int32_t first_record = 0;
  int32_t record_count = 0;
  std::atomic<int32_t> unsolved{0};
  // Adding solved records one by one as they come (AddSolvedRecords): the records
  // added so far, and the flag of the thread that adds.
  std::atomic<int32_t> added{0};
  std::atomic<bool> adding{false};
  bool summed = false;
  FloatBuffer values_sum;
  FloatBuffer best_values_sum;
};

// The pass's thread writes a record's first lines when it queues it, the thread that
// solves it the values and the solved flag, on lines of their own. Passes queue the
// same records in the same order, so queueing mostly finds the fields already set
// and writes nothing: writing a line that other processors have read waits for them
// to let go of it, a cost the pass's thread would pay alone for every record.
struct alignas(64) QueuedSubgame {
  TraversalContext context;  // tree, split root, dealt turn and river; buffers start empty
  DealBuffers* deal = nullptr;
  // This subgame's values over the dealt card's hand list. Phase 2 adds the records
  // of a deal, expanded over the card's isomorphic copies, in queue order, so the
  // sums do not depend on which thread finished first.
  alignas(64) FloatBuffer values;
  FloatBuffer best_values;
  // Values are final and not yet added to the deal's sums (AddSolvedRecord); false
  // again once added, and in every record the queue hands out.
  std::atomic<bool> solved{false};
};

struct SubgameQueue {
  std::vector<std::unique_ptr<QueuedSubgame>> records;  // in queueing order
  std::vector<std::unique_ptr<DealBuffers>> deals;
  int32_t cursor = 0;  // next record phase 2 takes

  bool empty() const { return records.empty(); }
  // Appends a record of the subgame below `node` with turn and river dealt (-1: not
  // dealt), its buffers empty, or a fresh deal. The objects of earlier passes are
  // reused, each record at the place it had in the last pass.
  QueuedSubgame& AddRecord(GameTree* tree, GameNode* node, int32_t turn, int32_t river, DealBuffers* deal);
  DealBuffers& AddDeal();
  // Empties the queue, releasing every buffer; keeps the objects for reuse. Allocates
  // nothing: a pass ends with it also when it failed for want of memory.
  void Clear() noexcept;

 private:
  std::vector<std::unique_ptr<QueuedSubgame>> spare_records_;
  std::vector<std::unique_ptr<DealBuffers>> spare_deals_;
};

// The deal at the queue's cursor, checked against the deal phase 0 queued for the
// context: `count` records from the cursor on, of the context's tree and node, that
// deal cards first .. first + count - 1 (river cards on the context's turn, else
// turn cards) into values over the context's hand count. A record that does not
// fit is an internal error: std::logic_error with kQueueOutOfStep.
DealBuffers& DealAtCursor(SubgameQueue& queue, const TraversalContext& context, int32_t first, int32_t count,
                          bool river_cards);
inline constexpr const char* kQueueOutOfStep = "internal error (subgame queue out of step with the tree)";

// After phase 2: phase 2 took every deal phase 0 queued (the cursor is past the last
// record). A deal left over is an internal error: std::logic_error with kQueueOutOfStep.
void CheckQueueTaken(const SubgameQueue& queue);

// Adds a solved record's values, over the dealt card's hand list, into values over
// the deal's street above, once per isomorphic copy of the card. A deal's sums add
// its records this way, in queue order.
void AddSubgameValues(const QueuedSubgame& record, float* values, const FloatBuffer& subgame);

// Fills the deal's sums from its solved records in queue order and releases the
// records' values.
void SumDeal(SubgameQueue& queue, DealBuffers& deal);

// The same sums built as records are solved, on any thread: marks the record solved,
// then adds the deal's solved records that follow those already added, in queue
// order, releasing their values; the deal is summed when its last record is added.
// Records solved out of order wait (with their values) for the ones before them.
void AddSolvedRecord(SubgameQueue& queue, QueuedSubgame& record);

// The queue of the running pass, one for the process; used only by the thread that
// holds solver_mutex (phases 0 and 2) and read by the subgame threads of phase 1.
// Every pass (PassRunner) starts and ends with it empty.
SubgameQueue& CurrentSubgameQueue();

}  // namespace skarvel::engine
