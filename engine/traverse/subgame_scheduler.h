// Phase 1 of a pass: the queued split subgames solved on the OpenMP team, in one
// dynamic loop or on two NUMA-aware lists, the most expensive first in update passes.
#pragma once

#include <functional>

#include "engine/traverse/subgame_queue.h"

namespace skarvel::engine {

// Solves one queued subgame on the calling thread and leaves its values (over the
// dealt card's hand list) in the record.
void SolveOne(QueuedSubgame& subgame);

// Solves every subgame of the current queue: on the workers when this process has
// any (remote_subgames.h), else locally. An exception thrown by a subgame is
// passed on (the first one) after every thread has finished.
void RunQueuedSubgames();

// Runs any independent tasks, task(i) for every i < count, on the OpenMP team
// (dynamic schedule, one at a time), each with its thread's float-buffer pool
// active: buffers a task makes must be released before it returns. The first
// exception is passed on after every thread has finished. team: the number of
// threads, 0 for the team's size.
void RunPooledTasks(const GameTree& tree, int count, const std::function<void(int)>& task, int team = 0);

}  // namespace skarvel::engine
