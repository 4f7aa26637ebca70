// Evaluation of every terminal listed in the calling thread's river batch: the
// traverser's value per hand at each, computed by the batched payoff kernels,
// several terminals of one kind per kernel call.
#pragma once

#include "cards/board_tables.h"
#include "engine/traverse/river_batch.h"

namespace skarvel::engine {

// Widest showdown and fold batches the settings allow now: simd_level within this
// program's kernel widths, showdowns at most 4 wide while rake is on.
int ShowdownBatchWidth();
int FoldBatchWidth();

// Rake fraction of a terminal with payoff p: 0 unless rake is on, the cap is above
// 0 and p > 0; else the rate, lowered to cap / (2p) when 2p x rate exceeds the cap.
float RakeFraction(float payoff);

// Fills outputs[k] for every entry k of the thread's batch from reach_store[k] (the
// buffer moves from reach to output; an entry without reach data gets an output
// without data of the reach's count), then empties the reach store. Entries and
// mask records are kept.
void EvaluateRiverBatch(RiverBatch& batch, const cards::RiverTables& river);

}  // namespace skarvel::engine
