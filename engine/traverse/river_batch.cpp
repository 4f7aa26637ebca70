/*
 * Prepares the per-thread batch in which river terminals are collected, and the run masks in its
 * header. A reset clears the previous contents and may compute masks from one reach; MergeRunMasks
 * instead builds them from the records of a range of entries.
 */
#include "engine/traverse/river_batch.h"

#include <algorithm>

namespace skarvel::engine {

RiverBatch& ThreadRiverBatch() {
  thread_local RiverBatch batch(eval::ThreadRunMaskHeader());
  return batch;
}

void FillRunMasks(int32_t& run_count, uint16_t* masks, int capacity, const float* reach,
                  const cards::RiverTables& river) {
  run_count = static_cast<int32_t>(river.short_runs.size() + river.long_runs.size());
  // Without a reach the masks are zeroed, up to the capacity, while run_count keeps the river's
  // full number of runs.
  if (reach == nullptr) {
    std::fill(masks, masks + std::min(run_count, capacity), uint16_t{0});
    return;
  }
  // A river list has at most kMaxRiverRuns runs, which every record holds.
  eval::SetRunMasks(river.short_runs.data(), static_cast<int>(river.short_runs.size()), river.long_runs.data(),
                    static_cast<int>(river.long_runs.size()), reach, static_cast<int>(river.hands.size()), masks);
}

void ResetRiverBatch(RiverBatch& batch, const cards::RiverTables& river, const FloatBuffer* reach_for_masks,
                     int32_t terminals) {
  if (reach_for_masks != nullptr)
    FillRunMasks(batch.header.run_count, batch.header.masks, eval::kHeaderRunMasks, reach_for_masks->data, river);
  batch.entries.clear();
  batch.reach_store.clear();  // FloatBuffer destructors release the buffers
  batch.outputs.clear();
  batch.output_cursor = 0;
  // Reserving up front lets up to `terminals` entries be appended without moving the earlier ones.
  batch.entries.reserve(terminals);
  batch.reach_store.reserve(terminals);
  batch.outputs.reserve(terminals);
}

void MergeRunMasks(RiverBatch& batch, int first, int last) {
  if (batch.mask_records.empty()) return;
  eval::RunMaskHeader& header = batch.header;
  int previous = -1;
  for (int k = first; k <= last; ++k) {
    const int group = batch.entries[k].mask_group;
    // Neighbouring entries of one group need a single merge. A group that comes back later is
    // merged again, which changes nothing because OR is idempotent.
    if (k > first && group == previous) continue;
    previous = group;
    const RunMaskRecord& record = batch.mask_records[group];
    const int runs = std::min<int>(record.run_count, kRecordRunMasks);
    // The first record overwrites what the header held; later ones only add bits, so 0011 and 0100
    // give 0111.
    if (k == first) {
      header.run_count = record.run_count;
      std::copy(record.masks, record.masks + runs, header.masks);
    } else {
      for (int r = 0; r < runs; ++r) header.masks[r] |= record.masks[r];
    }
  }
}

}  // namespace skarvel::engine
