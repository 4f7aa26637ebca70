// One solver iteration (an update pass for IP, then one for OOP), one pass over
// the tree in its three phases, and the results of the current strategies.
#pragma once

#include <mutex>

#include "engine/game_tree.h"

namespace skarvel::engine {

// Held for every pass over the tree; commands that run passes while the solver
// thread runs take it too, so passes never overlap. A query holds it for all the
// reads of its reply (QuerySnapshot) and the engine functions it calls take it
// again on the same thread, hence recursive; a thread of an OpenMP team started
// while it is held must never take it (the holder waits for the team).
extern std::recursive_mutex solver_mutex;

struct PassResult {
  double best_response = 0;  // the traverser's best-response value (best-response passes), else 0
  double value = 0;          // the traverser's value, range-weighted, without the half pot
};

struct IterationResult {
  double mean_value = 0;  // (V0 + V1) / 2
  double value_ip = 0;
  double value_oop = 0;
};

// solver_mutex held over all the reads of one reply of a query (or of the results):
// the solver's passes wait meanwhile, so that every row of the reply comes from the
// same moment between two passes. The functions called inside take the mutex again.
class QuerySnapshot {
 public:
  QuerySnapshot();
  ~QuerySnapshot();
  QuerySnapshot(const QuerySnapshot&) = delete;
  QuerySnapshot& operator=(const QuerySnapshot&) = delete;
};

// One pass for traverser t in mode: phase 0 queues the split subgames, phase 1
// solves them, phase 2 takes up their values. Takes solver_mutex (the caller does
// not hold it), after a QuerySnapshot that waits for it has had its turn. Throws
// std::runtime_error when the tree's storage is not allocated, and when a coded
// river storage could not be opened or could not store what the pass changed.
PassResult RunPass(GameTree& tree, int traverser, PassMode mode);
// The same for a caller that already holds solver_mutex.
PassResult RunPassLocked(GameTree& tree, int traverser, PassMode mode);

// Update passes for IP, then OOP; then the iteration count grows by one.
IterationResult RunIteration(GameTree& tree);

// Counts one more iteration: the tree's iteration count grows by one, and the
// copy of it that the storages read follows. The caller holds solver_mutex.
void AdvanceIteration(GameTree& tree);
// The end of an iteration of a solve (the solver's, or a worker's share of its
// master's): under solver_mutex the iteration is counted and the tree is new no
// longer.
void EndSolveIteration(GameTree& tree);

// Whether river strategy sums are updated in the iteration about to run: always,
// except with a coded or 16-bit river mode, where only the first seven iterations
// after the averaging delay and every seventh after them update them.
bool RiverSumsUpdated(int river_mode, int iterations, int averaging_delay);
// The same for the tree's river mode, iteration count and averaging delay.
bool RiverSumsUpdated(const GameTree& tree);

// Brings the tree's results (values, best responses, exploitability) up to date
// with its iteration count. False, with the results untouched, when the storage
// cannot be allocated.
bool UpdateResults(GameTree& tree);
bool UpdateResultsLocked(GameTree& tree);

// Marks the current tree's results out of date (after a change of the payoffs):
// the next UpdateResults recomputes them. Nothing without a tree.
void MarkResultsStale();

// The exploitability of one best-response measurement from OOP's and IP's pass
// results: ((BR0 + BR1) - (V0 + V1)) / 2, evaluated as ((BR0 - (V0 + V1)) + BR1) / 2.
// Every measurement goes through here, so that the solver's stop test, the results
// and the re-solves' tests agree to the last bit on the same values.
double Exploitability(const PassResult& oop, const PassResult& ip);

}  // namespace skarvel::engine
