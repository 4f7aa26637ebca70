/*
 * Keeps a node's largest 16-bit value in a useful range: RescaleNode picks a power of two from
 * that maximum, and ScaleNodeValues applies it to rows and scale together so that they stay in
 * step.
 */
#include "storage/short_node_scale.h"

#include <algorithm>
#include <cmath>

namespace skarvel::storage {

uint32_t MaxNodeValue(const ShortNodeRows& rows) {
  uint32_t max = 0;
  for (int32_t a = 0; a < rows.action_count; ++a) {
    const uint16_t* row = rows.first_row + static_cast<int64_t>(a) * rows.row_stride;
    for (int32_t k = 0; k < rows.hand_count; ++k) max = std::max<uint32_t>(max, row[k]);
  }
  return max;
}

void ScaleNodeValues(const ShortNodeRows& rows, float f, float& node_scale) {
  // Shift 0 selects the float path, which truncates: 5 x 0.5 becomes 2.
  const int shift = f == 2.0f ? 1 : f == 4.0f ? 2 : f == 8.0f ? 3 : 0;
  for (int32_t a = 0; a < rows.action_count; ++a) {
    uint16_t* row = rows.first_row + static_cast<int64_t>(a) * rows.row_stride;
    for (int32_t k = 0; k < rows.hand_count; ++k) {
      uint32_t scaled;
      if (shift > 0) {
        // Widened to 32 bits so that the clamp below sees the overflow: 40000 doubled is stored as
        // 65535 instead of wrapping.
        scaled = uint32_t{row[k]} << shift;
      } else {
        const float product = static_cast<float>(row[k]) * f;
        scaled = product >= 65535.0f ? 65535u : product > 0.0f ? static_cast<uint32_t>(product) : 0u;
      }
      row[k] = static_cast<uint16_t>(std::min(scaled, 65535u));
    }
  }
  node_scale *= f;
}

void RescaleNode(const ShortNodeRows& rows, double precision, float& node_scale) {
  const uint32_t max = MaxNodeValue(rows);
  // An all-zero node keeps its scale, and the division by max below is avoided.
  if (max == 0) return;
  const double target = 1024.0 * std::exp2(precision);
  if (target > max && node_scale <= 32.0f) {
    // At precision 0 the target is 1024: a maximum of 300 gives ceil(1.77) = 2 and becomes 1200,
    // while 100 gives 4, is cut to 3 and becomes 800.
    const double exponent = std::min(std::ceil(std::log2(target / max)), 3.0);
    ScaleNodeValues(rows, static_cast<float>(std::exp2(exponent)), node_scale);
  }
  if (max >= 60001) ScaleNodeValues(rows, 0.5f, node_scale);
}

}  // namespace skarvel::storage
