/*
 * Validates the layout and the board indices through which river storages address their rows, and
 * allocates one lock record per node.
 */
#include "storage/river_storage_base.h"

#include <stdexcept>

namespace skarvel::storage {

namespace {
const RiverLayout* Checked(const RiverLayout* layout) {
  if (!layout) throw std::invalid_argument("river storage without layout");
  return layout;
}
}  // namespace

RiverStorageBase::RiverStorageBase(const RiverLayout* layout)
    : layout_(Checked(layout)), locks_(std::make_unique<ComboLockRecord[]>(layout->node_count)) {}

int32_t RiverStorageBase::NodeIndex(int32_t i, int32_t j) const {
  // i is tested first because the bound on j is read from subtrees[i]. Without the test on j, an
  // index past a turn's last river would land on the next turn's boards.
  if (i < 0 || i >= layout_->subtree_count || j < 0 || j >= layout_->subtrees[i].node_count)
    throw std::out_of_range("river board outside the layout");
  return layout_->subtrees[i].first_node + j;
}

}  // namespace skarvel::storage
