// Subgames of a solve spread over worker processes: one per (turn subgame root,
// dealt turn card). Every process that takes part builds the same tree and so
// computes the same assignment of subgames to workers; nothing is sent. Each tree
// is dealt as it is built (subgame_deal.h) and keeps its deal; without workers
// nothing is assigned and every subgame is local.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/distributed/subgame_deal.h"
#include "engine/game_tree.h"

namespace skarvel::engine {

// A subgame root: a node on the turn or river reached from the root through flop
// nodes only (also a showdown after a flop all-in). A river root: a decision node
// on the river whose parent is missing or on an earlier street.
bool IsSubgameRoot(const GameTree& tree, int32_t node);
bool IsRiverRoot(const GameTree& tree, int32_t node);

// The registry of a tree whose board tables are built, dealing its subgames to
// the workers of these weights (none: nothing is dealt). Subgames are dealt in
// decreasing cost (terminal nodes below the root times the turn's river cards;
// ties in tree order, then turn order), each to the worker of least load, where
// a subgame adds 1 / weight to its worker's load. With workers, throws
// TreeBuildError beyond kMaxSubgameRoots roots or kMaxSubgameTurns turn records.
SubgameRegistry AssignSubgamesToWorkers(const GameTree& tree, const std::vector<double>& weights);

// This process's part in a distributed solve. A process starts as neither.
// A worker: index among the workers and the weights of all of them.
void SetWorkerIdentity(int32_t index, std::vector<double> weights);
// A master: the weights of its workers, in worker order (empty: no workers).
void SetMasterWorkers(std::vector<double> weights);
// Back to neither master nor worker; a process leaves worker mode only in tests.
void ResetWorkerIdentity();
bool IsWorker();
bool HasWorkers();
// Whether the subgames of the tree are solved elsewhere: the tree was dealt to
// workers (by a master with workers). The tree's own deal answers, never the part
// this process has now.
bool SubgamesOnWorkers(const GameTree& tree);
// The same for the current tree; without one, whether this is a master with workers.
bool SubgamesOnWorkers();
int32_t WorkerIndex();  // -1 until SetWorkerIdentity
// Counts the changes of this process's part (worker identity, master's workers);
// a tree dealt under an older count no longer matches its workers.
uint64_t WorkerIdentityGeneration();
// Whether the current tree was built (and its subgames dealt) since this process's
// part last changed; false without a tree.
bool TreeMatchesWorkerIdentity();
// Whether the current tree must not be solved or edited with this process's workers:
// it was dealt before this process's part last changed, and either this process has
// workers now (which never got the tree, or got another deal of it) or the tree was
// dealt to workers that are no longer this process's. False without a tree.
bool TreeDealtForOtherWorkers();
// A master's refusal of a tree that does not match its workers. The workers of a
// later connect_to_workers never got the lines of the tree's spot.
inline constexpr std::string_view kStaleMasterTreeText =
    "the tree was built for other workers: build it again (after connect_to_workers, set the spot again first)";
// The weights the assignment deals by: a master's or a worker's, none otherwise.
std::vector<double> AssignmentWeights();

// The deal of a tree being built: its subgames dealt by this process's part as it
// stands (AssignmentWeights), with that part and its generation. Throws as
// AssignSubgamesToWorkers.
SubgameRegistry DealSubgames(const GameTree& tree);

// Whether the tree's subgame of node under this turn record is solved in this
// process: as the tree's deal says (every subgame alone, none on a master, its own
// on a worker). The one answer the passes, queries and storages all take.
bool IsLocalSubgame(const GameTree& tree, int32_t node, int32_t turn_index);
// The lowest worker owning the subgame of node under this turn card (user's
// suits) by the tree's deal; -1 unless the subgames are on workers
// (SubgamesOnWorkers) and the card has a turn record.
int32_t FindSubgameWorker(const GameTree& tree, int32_t node, int32_t turn_card, int32_t river_card);

}  // namespace skarvel::engine
