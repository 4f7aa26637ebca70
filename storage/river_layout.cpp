/*
 * Lays out the rows of all river boards end to end with one running offset, recording for each
 * subtree its span of nodes and of padded values.
 */
#include "storage/river_layout.h"

#include "storage/storage_interface.h"

#include <limits>
#include <stdexcept>

namespace skarvel::storage {

RiverLayout BuildRiverLayout(int32_t action_count,
                             const std::vector<std::vector<int32_t>>& river_hand_counts) {
  RiverLayout layout;
  layout.action_count = action_count;
  int64_t offset = 0;
  int64_t entries = 0;
  for (const auto& rivers : river_hand_counts) {
    const int64_t subtree_start = offset;
    // The node count so far is the index of this subtree's first node.
    layout.subtrees.push_back({static_cast<int32_t>(layout.nodes.size()), static_cast<int32_t>(rivers.size())});
    for (int32_t hands : rivers) {
      if (hands < 0 || hands > kMaxBoardHands) throw std::invalid_argument("river hand count");
      layout.nodes.push_back({static_cast<int32_t>(offset), hands});
      // With 3 actions and 5 hands a row pads to 8, so the offset grows by 24 and the entries by
      // 15.
      offset += int64_t{action_count} * PaddedRowLength(hands);
      entries += int64_t{action_count} * hands;
      // The 64-bit sum is tested before the next node narrows it to 32 bits. For a non-negative
      // action count entries never exceed it and need no test.
      if (offset > std::numeric_limits<int32_t>::max()) throw std::length_error("river layout too large");
    }
    layout.subtree_values.push_back(
        {static_cast<int32_t>(subtree_start), static_cast<int32_t>(offset - subtree_start)});
  }
  layout.subtree_count = static_cast<int32_t>(layout.subtrees.size());
  layout.node_count = static_cast<int32_t>(layout.nodes.size());
  layout.padded_value_count = static_cast<int32_t>(offset);
  layout.entry_count = static_cast<int32_t>(entries);
  return layout;
}

}  // namespace skarvel::storage
