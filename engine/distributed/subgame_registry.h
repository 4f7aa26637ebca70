// Subgames of a solve spread over worker processes: one per (turn subgame root,
// dealt turn card). Every process that takes part builds the same tree and so
// computes the same assignment of subgames to workers; nothing is sent. The
// registry is rebuilt by every tree build; without workers nothing is assigned
// and every subgame is local.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "engine/game_tree.h"

namespace skarvel::engine {

// {dealt turn record, subgame root or river root}; ordered by node, then turn.
struct SubgameKey {
  int32_t turn_index = 0;
  int32_t node = 0;

  bool operator<(const SubgameKey& other) const {
    return node != other.node ? node < other.node : turn_index < other.turn_index;
  }
  bool operator==(const SubgameKey&) const = default;
};

// One subgame of a worker's list.
struct SubgameEntry {
  int16_t ordinal = 0;     // position of the root among all subgame roots, in tree order
  uint8_t turn_index = 0;  // dealt turn record

  bool operator==(const SubgameEntry&) const = default;
};

// Most subgame roots and turn records the worker lists can name.
inline constexpr int32_t kMaxSubgameRoots = 32767;
inline constexpr int32_t kMaxSubgameTurns = 255;

struct SubgameRegistry {
  std::vector<std::vector<SubgameEntry>> worker_subgame_lists;  // per worker, in assignment order
  std::vector<std::set<SubgameKey>> worker_subgame_keys;        // per worker: {turn, subgame root}
  std::vector<std::set<SubgameKey>> worker_river_keys;          // per worker: {turn, river root}
  // Per node: the subgame root above a decision node at or below one, else -1.
  std::vector<int32_t> subgame_root_of_node;
  int32_t subgame_root_count = 0;
  // The worker set the registry was dealt for (see WorkerIdentityGeneration).
  uint64_t identity_generation = 0;

  // The root of node's subgame; 0 for a node that belongs to none.
  int32_t RootOf(int32_t node) const;
  bool WorkerOwns(int32_t worker, int32_t node, int32_t turn_index) const;
  // Whether the worker owns the subgame of this root (also a terminal root, to
  // which no node maps) under the turn record.
  bool WorkerOwnsRoot(int32_t worker, int32_t root, int32_t turn_index) const;
};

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
// Whether the subgames of the current tree are solved elsewhere: on a master with
// workers, and on a master whose tree was dealt to workers it no longer has (such
// a tree has no storage here for its subgames).
bool SubgamesOnWorkers();
int32_t WorkerIndex();  // -1 until SetWorkerIdentity
// Counts the changes of this process's part (worker identity, master's workers);
// a tree dealt under an older count no longer matches its workers.
uint64_t WorkerIdentityGeneration();
// Whether the current tree was built (and its subgames dealt) since this process's
// part last changed; false without a tree.
bool TreeMatchesWorkerIdentity();
// A master's refusal of a tree that does not match its workers. The workers of a
// later connect_to_workers never got the lines of the tree's spot.
inline constexpr std::string_view kStaleMasterTreeText =
    "the tree was built for other workers: build it again (after connect_to_workers, set the spot again first)";
// The weights the assignment deals by: a master's or a worker's, none otherwise.
std::vector<double> AssignmentWeights();

// The registry of the current tree; replaced by the install of every new tree and
// emptied when the tree is freed. Also installs the storages' ownership tests.
void InstallSubgameRegistry(SubgameRegistry registry);
const SubgameRegistry& CurrentSubgameRegistry();

// Queries on the current registry; none of them changes it.
bool WorkerOwnsSubgame(int32_t worker, int32_t node, int32_t turn_index);
// False when the subgames are on workers (SubgamesOnWorkers), true in a process
// that is no worker, else whether this worker owns the subgame.
bool IsLocalSubgame(int32_t node, int32_t turn_index);
// The lowest worker owning the subgame of node under this turn card (user's
// suits); -1 unless the subgames are on workers (SubgamesOnWorkers) and the card
// has a turn record.
int32_t FindSubgameWorker(int32_t node, int32_t turn_card, int32_t river_card);

}  // namespace skarvel::engine
