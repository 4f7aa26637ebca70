// Common base of the 16-bit river storages that keep their rows in per-subtree buffers
// (see subtree_buffers.h): each layout node's rows lie one padded row length apart
// inside its subtree's buffer, which is prepared (mapped and cleared) on first use.
#pragma once

#include <cstdint>

#include "storage/river_storage_base.h"
#include "storage/subtree_buffers.h"

namespace skarvel::storage {

class MappedRiverStorage : public RiverStorageBase {
 public:
  // Takes the NUMA set-up as it stands now (NumaSetupApplies). ownership: the deal of the
  // tree's subgames, which outlives the storage (null: every subgame is this process's).
  MappedRiverStorage(const RiverLayout* layout, const SubgameOwnership* ownership);

  // Buffers for the subtrees this process solves; false when one cannot be obtained.
  bool Allocate(int32_t node_index) override;
  bool HoldsExactly(const SubgameOwnership* ownership, int32_t node_index) const override {
    return buffers_.HoldExactly(ownership, node_index);
  }
  // Row a of board (i, j) after the first-use step; null when the subtree has no buffer.
  uint16_t* Row(int32_t i, int32_t j, int32_t action);
  bool Mapped() const { return buffers_.Mapped(); }

 protected:
  // Row 0 of layout node c in subtree i's buffer (rows are p values apart).
  uint16_t* NodeRows(uint16_t* buffer, int32_t i, int32_t c) const;

  SubtreeBuffers buffers_;
};

}  // namespace skarvel::storage
