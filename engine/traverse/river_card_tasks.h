// Phase 1 of an update pass of a turn tree cut by river card: instead of one task per
// queued river subgame (a river root and a river card), one task per river card and
// chunk of river roots evaluates the chunk's subtrees for that card in one river
// batch, as the turn-root pass of flop trees does. Wider batches take fewer kernel
// calls per terminal and a card's tables are read once per chunk. Each record still
// receives its own values, and each deal's sums add them in queue order as the cards
// are done (the tasks go in card order, so few records wait for the ones before
// them), so the results are those of the one-by-one tasks.
#pragma once

#include "engine/traverse/subgame_queue.h"

namespace skarvel::engine {

// Whether SolveQueueByRiverCard can solve the queue: an update pass, records of
// river subgames only, evaluated in river batches (simd level 2 and up), no coded
// river storage, no rake, eval mode not 2 (one subtree at a time).
bool QueueSolvableByRiverCard(const SubgameQueue& queue);

// Phase 1 of a turn tree's update pass: solves the queue by river card on a team of
// `team` threads and fills every deal's sums. The first exception thrown is passed
// on after every thread has finished.
void SolveQueueByRiverCard(SubgameQueue& queue, int team);

}  // namespace skarvel::engine
