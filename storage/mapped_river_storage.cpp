/*
 * Turns a board and action into a pointer into its subtree's 16-bit buffer: Row checks the
 * indices, has the buffer prepared, then steps to the node's rows and on to the action's row.
 */
#include "storage/mapped_river_storage.h"

#include "storage/river_layout.h"

namespace skarvel::storage {

MappedRiverStorage::MappedRiverStorage(const RiverLayout* layout, const SubgameOwnership* ownership)
    : RiverStorageBase(layout), buffers_(layout, NumaSetupApplies(), ownership) {}

bool MappedRiverStorage::Allocate(int32_t node_index) { return buffers_.Allocate(node_index); }

uint16_t* MappedRiverStorage::NodeRows(uint16_t* buffer, int32_t i, int32_t c) const {
  // Layout offsets count from the start of the whole layout but a buffer holds one subtree: a node
  // at 48 in a subtree starting at 40 lies 8 values in.
  return buffer + (layout_->nodes[c].value_offset - layout_->subtree_values[i].value_offset);
}

uint16_t* MappedRiverStorage::Row(int32_t i, int32_t j, int32_t action) {
  const int32_t c = NodeIndex(i, j);
  uint16_t* buffer = buffers_.Prepare(i);
  if (!buffer) return nullptr;
  return NodeRows(buffer, i, c) + int64_t{action} * PaddedRowLength(layout_->nodes[c].hand_count);
}

}  // namespace skarvel::storage
