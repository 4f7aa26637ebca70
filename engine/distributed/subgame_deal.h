// The deal of a tree's subgames among worker processes: one subgame per (turn subgame
// root, dealt turn card). The deal belongs to the tree it was made for (GameTree::
// registry), made as the tree is built and before any of its storages, for the part
// this process had then; the tree's storages ask it which subgames they hold. Without
// workers nothing is dealt and every subgame is local. How subgames are dealt:
// subgame_registry.h.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "storage/subgame_ownership.h"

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

// The part a process had when a tree's subgames were dealt.
enum class DealRole : uint8_t {
  kAlone,   // no workers: every subgame is local
  kMaster,  // a master with workers: no subgame is local
  kWorker,  // a worker: its own subgames are local
};

struct SubgameRegistry final : storage::SubgameOwnership {
  std::vector<std::vector<SubgameEntry>> worker_subgame_lists;  // per worker, in assignment order
  std::vector<std::set<SubgameKey>> worker_subgame_keys;        // per worker: {turn, subgame root}
  std::vector<std::set<SubgameKey>> worker_river_keys;          // per worker: {turn, river root}
  // Per node: the subgame root above a decision node at or below one, else -1.
  std::vector<int32_t> subgame_root_of_node;
  int32_t subgame_root_count = 0;
  // This process's part when the subgames were dealt, its index when a worker, and
  // the count of changes of its part then (see WorkerIdentityGeneration).
  DealRole role = DealRole::kAlone;
  int32_t worker_index = -1;
  uint64_t identity_generation = 0;

  // The root of node's subgame; 0 for a node that belongs to none.
  int32_t RootOf(int32_t node) const;
  bool WorkerOwns(int32_t worker, int32_t node, int32_t turn_index) const override;
  // Whether the worker owns the subgame of this root (also a terminal root, to
  // which no node maps) under the turn record.
  bool WorkerOwnsRoot(int32_t worker, int32_t root, int32_t turn_index) const;
  // Whether the process the subgames were dealt to holds this one: every subgame
  // alone, none as a master, its own as a worker.
  bool IsLocal(int32_t node, int32_t turn_index) const override;
};

}  // namespace skarvel::engine
