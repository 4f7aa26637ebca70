// Common base of the river storages: the shared layout through which they address
// their rows and one lock record per layout node (river board).
#pragma once

#include <cstdint>
#include <memory>

#include "storage/lock_record.h"
#include "storage/river_layout.h"
#include "storage/storage_interface.h"

namespace skarvel::storage {

class RiverStorageBase : public StorageInterface {
 public:
  // The layout is owned by the game tree and outlives the storage; a null
  // layout throws std::invalid_argument.
  explicit RiverStorageBase(const RiverLayout* layout);

  int32_t HandCount(int32_t i, int32_t j) const override { return layout_->nodes[NodeIndex(i, j)].hand_count; }
  int64_t EntryCount(int32_t i) const override { return layout_->entry_count; }
  ComboLockRecord* LockRecord(int32_t i, int32_t j) override { return &locks_[NodeIndex(i, j)]; }

  const RiverLayout& Layout() const { return *layout_; }
  // Layout node of river index j under turn index i; throws std::out_of_range
  // for indices outside the layout.
  int32_t NodeIndex(int32_t i, int32_t j) const;

 protected:
  const RiverLayout* layout_;
  std::unique_ptr<ComboLockRecord[]> locks_;  // one per layout node
};

}  // namespace skarvel::storage
