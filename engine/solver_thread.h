// The solver run: `go` starts a thread (or, with "block", runs on the command
// thread) that runs iterations until a stop condition holds, measuring the
// exploitability at regular intervals into the statistics history.
//
// SolverIsRunning, RequestSolverStop and the other run-control operations of
// engine/settings.h are implemented here, under the solver's wait mutex: the end
// of a run (stop request cleared, thread unregistered, stop line printed, waiters
// woken) is one step under that mutex, so a `go` or `wait_for_solver` that comes
// right after the stop line finds the solver gone.
#pragma once

#include <string>

#include "engine/game_tree.h"

namespace skarvel::engine {

enum class StartResult {
  kStarted,      // running (or, with block, run to its end)
  kRefused,      // a solver runs, there is no tree, or the tree is incomplete
  kOutOfMemory,  // the storage of the decision nodes cannot be allocated
  kFailed,       // with block: the run ended on an error (the text in *error)
};

// limit: iterations from this start with steps, else whole seconds (0 or less: no
// limit). Without block returns once the thread has allocated the storage.
StartResult StartSolver(int limit, bool steps, bool block, std::string* error = nullptr);

// Returns once no solver thread is registered (at once when none is).
void WaitSolverEnd();

// The tree exists and its INCOMPLETE_TREE flag is clear.
bool TreeIsComplete();

// The averaging delay a fresh solve of the tree takes: 60, or 360 (260) when an
// absolute accuracy target is set, the tree has 1000 decision nodes or more and the
// relative target is at most 0.0015 (0.0025).
int ChooseAveragingDelay(const GameTree& tree);

// User CPU seconds of the process since the current run began, as of its last
// progress check.
double SolverCpuSeconds();
// A worker, which runs no solver thread, sets the figure itself.
void SetSolverCpuSeconds(double seconds);

// User CPU seconds of the process (0 when the query fails).
double UserCpuSeconds();

}  // namespace skarvel::engine
