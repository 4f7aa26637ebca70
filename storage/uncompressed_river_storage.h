// A river storage that keeps every value of its layout in one block, zeroed
// subtree by subtree when a subtree is first touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "storage/river_storage_base.h"

namespace skarvel::storage {

class UncompressedRiverStorage : public RiverStorageBase {
 public:
  explicit UncompressedRiverStorage(const RiverLayout* layout);
  ~UncompressedRiverStorage() override;

  // Bytes per stored value.
  virtual int32_t ValueSize() const = 0;
  // Throws IOException when a row of n values just read from a file holds a value
  // this class never keeps.
  virtual void CheckLoadedRow(const uint8_t* row, int32_t n) const = 0;

  // The block is not cleared here: each subtree is zeroed at its first touch.
  bool Allocate(int32_t node_index) override;
  // The values are not written by this class.
  void Save(BinaryWriter& writer) override {}
  // Stored form: every node's lock record, then per subtree, node and action the
  // row's n values (no padding). Loaded subtrees are never zeroed again. A row that
  // CheckLoadedRow refuses ends the load with its IOException.
  void Load(BinaryReader& reader) override;

  bool Allocated() const { return value_block_ != nullptr; }
  // Whether subtree i holds values (zeroed at its first touch, or loaded). Before that
  // its memory is undefined and the subtree reads as zeros.
  bool Touched(int32_t i) const { return touched_[i].load(std::memory_order_acquire) == kReady; }

 protected:
  // Zeroes subtree i's values unless that happened before. Several threads may
  // touch one subtree at once: one zeroes, the others wait until it is done.
  void EnsureTouched(int32_t i);
  // Start of row a of layout node c.
  uint8_t* RowBytes(int32_t c, int32_t a) const {
    const RiverLayout::Node& node = layout_->nodes[c];
    const int64_t value = node.value_offset + int64_t{a} * PaddedRowLength(node.hand_count);
    return value_block_ + value * ValueSize();
  }

 private:
  enum TouchState : uint8_t { kUntouched, kZeroing, kReady };

  uint8_t* value_block_ = nullptr;
  std::unique_ptr<std::atomic<uint8_t>[]> touched_;  // TouchState per subtree
};

}  // namespace skarvel::storage
