// The per-subtree value buffers of the 16-bit river storages: one buffer of 16-bit values per
// subtree (turn card) of a river layout, only for the subtrees this process solves, cleared at
// its first use by the thread that first uses it.
//
// In the NUMA set-up the buffers are private anonymous mappings, so that the pages of a subtree
// land on the NUMA node of the thread that clears them (the one that solves that turn card);
// otherwise they are malloc blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/river_layout.h"
#include "storage/subgame_ownership.h"

namespace skarvel::storage {

// The NUMA set-up: numa_mode 1 on a machine with two or more NUMA nodes, or numa_mode 2 ("fake").
bool NumaSetupApplies();

class SubtreeBuffers {
 public:
  // The layout and the deal outlive the buffers. mapped: buffers are mappings instead of
  // malloc blocks. ownership: the deal of the tree's subgames (null: all are local).
  SubtreeBuffers(const RiverLayout* layout, bool mapped, const SubgameOwnership* ownership);
  ~SubtreeBuffers();
  SubtreeBuffers(const SubtreeBuffers&) = delete;
  SubtreeBuffers& operator=(const SubtreeBuffers&) = delete;

  // Gives a buffer to every subtree that this process solves (by the deal, for node_index)
  // and that has values; false when a mapping or an allocation fails (buffers obtained so far
  // are kept). Subtrees that already have a buffer keep it.
  bool Allocate(int32_t node_index);

  // First use of subtree i: clears its buffer unless that happened before. Threads that reach
  // one subtree at once are safe: one clears it, the others wait until it is done. Returns the
  // buffer, null when the subtree has none (another process solves it, or it holds no values).
  uint16_t* Prepare(int32_t i);

  // Subtree i's buffer as it stands, null when it has none.
  uint16_t* Buffer(int32_t i) const { return buffers_[i]; }
  // Whether exactly the subtrees with values that this deal makes local (for node_index)
  // have a buffer: what the storage holds, looked at, against the deal.
  bool HoldExactly(const SubgameOwnership* ownership, int32_t node_index) const;
  bool Mapped() const { return !mapped_sizes_.empty(); }

 private:
  enum State : uint8_t { kUncleared, kClearing, kCleared };

  uint64_t ByteSize(int32_t i) const;

  const RiverLayout* layout_;
  const SubgameOwnership* ownership_;
  std::vector<uint16_t*> buffers_;      // per subtree, null when none
  std::vector<uint64_t> mapped_sizes_;  // per subtree in the mapping mode; empty otherwise
  std::unique_ptr<std::atomic<uint8_t>[]> states_;  // State per subtree
};

}  // namespace skarvel::storage
