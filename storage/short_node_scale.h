// Rescaling of a node's 16-bit regret rows by a power of two, so that the companded values keep
// their precision: small nodes are scaled up, nodes near the top of the range halved. The node's
// scale (a float per node, a power of two) records the factor; every later update multiplies its
// step scale by it.
#pragma once

#include <cstdint>

namespace skarvel::storage {

// The A rows of one node: contiguous, each row_stride values apart, hand_count values used.
struct ShortNodeRows {
  uint16_t* first_row;
  int32_t action_count;
  int32_t hand_count;
  int32_t row_stride;
};

// Largest used value of the node's rows (0 when it has no rows).
uint32_t MaxNodeValue(const ShortNodeRows& rows);

// Multiplies every used value by f (2, 4 and 8 as left shifts, any other factor as a truncated
// float product) and the node's scale by f.
void ScaleNodeValues(const ShortNodeRows& rows, float f, float& node_scale);

// With m the node's largest value and target 1024 x 2^precision: when target > m and the scale is
// at most 32, scale up by 2^ceil(log2(target / m)), at most 8; when m >= 60001, halve.
void RescaleNode(const ShortNodeRows& rows, double precision, float& node_scale);

}  // namespace skarvel::storage
