// The per-thread work record of the batched river evaluation: the terminals of one
// river subtree (or, in the turn-root pass, of several subtrees for one river
// card) with the opponent's reach at each, their values once evaluated, and the run
// masks that tell the showdown kernels which hands carry reach.
#pragma once

#include <cstdint>
#include <vector>

#include "cards/board_tables.h"
#include "engine/game_tree.h"
#include "eval/float_buffer.h"
#include "eval/run_masks.h"

namespace skarvel::engine {

using eval::FloatBuffer;

// Masks of one record: one per strength run of the river hand list.
inline constexpr int kRecordRunMasks = cards::kMaxRiverRuns;

struct BatchEntry {
  double payoff = 0;   // showdown: the amount; wwosd: the amount, negated when the traverser folded
  int32_t mask_group = 0;  // the mask record of the entry's subtree (turn-root batches)
  int32_t kind = kShowdownNode;
};

struct RunMaskRecord {
  int32_t run_count = 0;
  uint16_t masks[kRecordRunMasks] = {};
};

struct RiverBatch {
  // The masks the showdown kernels of this thread read (the batch's own record).
  eval::RunMaskHeader& header;
  std::vector<BatchEntry> entries;
  // Entry k's reach is reach_store[k]; the evaluation turns it into outputs[k].
  std::vector<FloatBuffer> reach_store;
  std::vector<FloatBuffer> outputs;
  std::vector<RunMaskRecord> mask_records;  // turn-root batches: one per subtree of a chunk
  int32_t output_cursor = 0;
  int32_t mask_group = 0;

  explicit RiverBatch(eval::RunMaskHeader& thread_header) : header(thread_header) {}
};

// The calling thread's batch, created on first use.
RiverBatch& ThreadRiverBatch();

// Sets a record's run count from the river's run lists and, with reach data, one
// mask per run (a short run: the bits of its hands with non-zero reach; a long
// run: 1 when any hand has reach); without reach every mask is 0. capacity: the
// record's room for masks; runs beyond it are not written.
void FillRunMasks(int32_t& run_count, uint16_t* masks, int capacity, const float* reach,
                  const cards::RiverTables& river);
inline void FillRunMasks(RunMaskRecord& record, const float* reach, const cards::RiverTables& river) {
  FillRunMasks(record.run_count, record.masks, kRecordRunMasks, reach, river);
}

// Starts a batch for a subtree: with masks, the header's masks from the reach over
// river's hand list; then empties entries, reaches and outputs (releasing their
// buffers) and reserves room for `terminals` entries. Mask records and the mask
// group are kept.
void ResetRiverBatch(RiverBatch& batch, const cards::RiverTables& river, const FloatBuffer* reach_for_masks,
                     int32_t terminals);

// Header masks := the union of the mask records of the groups of entries first ..
// last (a group equal to the previous entry's is skipped); nothing without records.
void MergeRunMasks(RiverBatch& batch, int first, int last);

}  // namespace skarvel::engine
