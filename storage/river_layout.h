// How river storages address their values. One layout per action count A is
// shared by every river storage of nodes with A actions. A subtree is one turn
// card (all river boards under it), a layout node one river board. Each layout
// node holds A rows of p = (n + 3) & ~3 values (n hands, padded to a multiple of
// 4); nodes follow each other without gaps, subtree by subtree.
#pragma once

#include <cstdint>
#include <vector>

namespace skarvel::storage {

struct RiverLayout {
  struct Subtree {
    int32_t first_node;
    int32_t node_count;
  };
  struct Node {
    int32_t value_offset;
    int32_t hand_count;
  };
  struct ValueRange {
    int32_t value_offset;
    int32_t value_count;
  };

  std::vector<Subtree> subtrees;           // per turn index
  std::vector<Node> nodes;                 // per river board, subtree by subtree
  std::vector<ValueRange> subtree_values;  // per turn index: its padded value range
  int32_t action_count = 0;
  int32_t subtree_count = 0;
  int32_t node_count = 0;
  int32_t padded_value_count = 0;  // sum of A * p over the nodes
  int32_t entry_count = 0;         // sum of A * n over the nodes

  // Layout node of river index j under turn index i.
  int32_t NodeIndex(int32_t i, int32_t j) const { return subtrees[i].first_node + j; }
};

constexpr int32_t PaddedRowLength(int32_t hand_count) { return (hand_count + 3) & ~3; }

// Builds the layout for action_count actions from the hand counts of the river
// boards: river_hand_counts[i][j] is the hand count of river j under turn i.
// Throws std::invalid_argument for a hand count outside 0..1326 and
// std::length_error when the value count does not fit 32 bits.
RiverLayout BuildRiverLayout(int32_t action_count,
                             const std::vector<std::vector<int32_t>>& river_hand_counts);

}  // namespace skarvel::storage
