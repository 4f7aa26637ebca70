// Which subgames (a subgame's node, a turn record) a process holds in a solve spread
// over worker processes. The deal of a tree's subgames lives above the storages, with
// the tree; a storage is given its tree's deal as it is made and asks it alone. A
// storage given none belongs to a process alone, which holds every subgame.
#pragma once

#include <cstdint>

namespace skarvel::storage {

class SubgameOwnership {
 public:
  // Whether this process solves the subgame, and so holds its values.
  virtual bool IsLocal(int32_t node_index, int32_t turn_index) const = 0;
  // Whether the worker of this index holds the subgame.
  virtual bool WorkerOwns(int32_t worker, int32_t node_index, int32_t turn_index) const = 0;

 protected:
  ~SubgameOwnership() = default;
};

// The answers of a deal, or of none (every subgame is this process's, and each worker's).
inline bool IsLocalSubgame(const SubgameOwnership* ownership, int32_t node_index, int32_t turn_index) {
  return ownership == nullptr || ownership->IsLocal(node_index, turn_index);
}
inline bool WorkerOwnsSubgame(const SubgameOwnership* ownership, int32_t worker, int32_t node_index,
                              int32_t turn_index) {
  return ownership == nullptr || ownership->WorkerOwns(worker, node_index, turn_index);
}

}  // namespace skarvel::storage
