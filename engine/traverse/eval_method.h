// The choice between the two ways the turn-root pass evaluates its river subtrees:
// method 0 one subtree at a time, method 1 several subtrees per river card in one
// batch. The adaptive mode times both per player and turn card over iterations 30
// to 39 and keeps the faster one.
#pragma once

#include <cstdint>

#include "engine/traverse/traversal_context.h"

namespace skarvel::engine {

// 0 or 1 for the turn root of the context; while timing, *start receives the
// time-stamp counter.
int ChooseEvalMethod(const TraversalContext& context, uint64_t* start);

// The time of one timed turn-root pass into the node's timing record.
void RecordEvalTiming(const TraversalContext& context, int method, uint64_t start);

// The rule without timing: method 1 only for small trees without coded river
// storage and without rake whose river subtrees hold fewer than eight terminals
// on average (over the thread's turn batch).
int StaticEvalMethod(const TraversalContext& context);

}  // namespace skarvel::engine
