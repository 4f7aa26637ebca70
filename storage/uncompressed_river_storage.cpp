/*
 * Manages a single block for all values of a river layout, allocated without clearing. Each
 * subtree becomes usable either through EnsureTouched, which zeroes it once, or through Load,
 * which fills it and marks it ready. Both paths publish through the same per-subtree atomic state.
 */
#include "storage/uncompressed_river_storage.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/fault_injection.h"

namespace skarvel::storage {

UncompressedRiverStorage::UncompressedRiverStorage(const RiverLayout* layout)
    : RiverStorageBase(layout), touched_(std::make_unique<std::atomic<uint8_t>[]>(layout->subtree_count)) {}

UncompressedRiverStorage::~UncompressedRiverStorage() { std::free(value_block_); }

bool UncompressedRiverStorage::Allocate(int32_t node_index) {
  if (value_block_) return true;
  const size_t bytes = static_cast<size_t>(ValueSize()) * static_cast<size_t>(layout_->padded_value_count);
  // Asks for at least one byte, since malloc(0) may return null and an empty layout would then
  // look like a failed allocation.
  value_block_ = eval::LargeAllocationFails() ? nullptr : static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
  return value_block_ != nullptr;
}

void UncompressedRiverStorage::EnsureTouched(int32_t i) {
  std::atomic<uint8_t>& state = touched_[i];
  uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == kReady) return;
  // A failed exchange means another thread is zeroing or has finished, so control drops to the
  // wait loop.
  if (seen == kUntouched && state.compare_exchange_strong(seen, kZeroing, std::memory_order_acquire)) {
    const RiverLayout::ValueRange& range = layout_->subtree_values[i];
    std::memset(value_block_ + int64_t{range.value_offset} * ValueSize(), 0,
                static_cast<size_t>(range.value_count) * ValueSize());
    state.store(kReady, std::memory_order_release);
    state.notify_all();
    return;
  }
  while ((seen = state.load(std::memory_order_acquire)) != kReady) state.wait(seen, std::memory_order_acquire);
}

void UncompressedRiverStorage::Load(BinaryReader& reader) {
  for (int32_t c = 0; c < layout_->node_count; ++c) ReadLockRecord(locks_[c], reader, layout_->nodes[c].hand_count);
  // Allocate does not use the node index, so -1 serves.
  if (!value_block_ && !Allocate(-1)) throw std::bad_alloc();
  const int32_t actions = layout_->action_count;
  for (int32_t i = 0; i < layout_->subtree_count; ++i) {
    const RiverLayout::Subtree& subtree = layout_->subtrees[i];
    for (int32_t c = subtree.first_node; c < subtree.first_node + subtree.node_count; ++c) {
      const int32_t n = layout_->nodes[c].hand_count;
      for (int32_t a = 0; a < actions; ++a) {
        reader.ReadBytes(RowBytes(c, a), static_cast<size_t>(n) * ValueSize());
        CheckLoadedRow(RowBytes(c, a), n);
      }
    }
  }
  // Marked only after every row has been read and checked, so EnsureTouched will not wipe loaded
  // values. If a row is refused, subtrees untouched before the load stay so and are zeroed at
  // first touch.
  for (int32_t i = 0; i < layout_->subtree_count; ++i) touched_[i].store(kReady, std::memory_order_release);
}

}  // namespace skarvel::storage
