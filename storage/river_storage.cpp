/*
 * Applies float row kernels to one river board at a time, the rows serving as regrets or as
 * strategy sums. The board methods resolve the indices to a layout node, give defaults or do
 * nothing while the storage is unallocated, and have the subtree touched before using a row. Both
 * accumulating methods hand the node's lock mask to their kernels; setting and reading values do
 * not consult it.
 */
#include "storage/river_storage.h"

#include "eval/vector_utils.h"
#include "storage/storage_kernels.h"
#include "storage/storage_unit.h"
#include "storage/stored_floats.h"

namespace skarvel::storage {

void RiverStorage::GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count;
  const int32_t actions = layout_->action_count;
  if (!Allocated()) {
    for (int32_t a = 0; a < actions; ++a) {
      out[a].Resize(n, false);
      for (int32_t h = 0; h < n; ++h) out[a].data[h] = defaults[a];
    }
    return;
  }
  // The row lambda below goes straight to RowBytes, and rows are undefined until their subtree is
  // touched, so this comes first.
  EnsureTouched(i);
  const auto row = [&](int32_t a) { return reinterpret_cast<const float*>(RowBytes(c, a)); };
  if (actions == 3) {
    for (int32_t a = 0; a < 3; ++a) out[a].Resize(n, true);
    RegretMatchFloat3(row(0), row(1), row(2), out[0].data, out[1].data, out[2].data, n, defaults);
  } else if (actions == 2) {
    for (int32_t a = 0; a < 2; ++a) out[a].Resize(n, true);
    RegretMatchFloat2(row(0), row(1), out[0].data, out[1].data, n, defaults);
  } else {
    // One pass totals each hand over the actions, a second divides every row by the totals: a hand
    // with 1, 2, 3 and 2 sums to 8 and gets 0.125, 0.25, 0.375 and 0.25.
    alignas(64) float sums[kMaxBoardHands];
    CopyFloats(sums, row(0), n);
    for (int32_t a = 1; a < actions; ++a) AddFloats(sums, row(a), n);
    for (int32_t a = 0; a < actions; ++a) NormalizeStrategy(out[a], row(a), n, sums, defaults[a]);
  }
}

void RiverStorage::CheckLoadedRow(const uint8_t* row, int32_t n) const {
  CheckStoredFloats(reinterpret_cast<const float*>(row), n);
}

bool RiverStorage::SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count;
  // Everything is checked before the row is touched, so a refused call changes nothing.
  if (!Allocated() || action < 0 || action >= layout_->action_count || values.count != n) return false;
  float* row = TouchedRow(i, c, action);
  // A buffer of the right count without data stands for a row of zeros.
  if (values.data) {
    CopyFloats(row, values.data, n);
  } else {
    for (int32_t h = 0; h < n; ++h) row[h] = 0.0f;
  }
  return true;
}

void RiverStorage::UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values,
                                 const FloatBuffer* action_values, const RunList* runs, double scale) {
  const int32_t c = NodeIndex(i, j);
  if (!Allocated()) return;
  const int32_t hands = layout_->nodes[c].hand_count;
  // A shorter node vector updates just its first hands and a longer one is cut to the board. The
  // counts of action_values are not tested, so each must hold at least n values.
  const int32_t n = node_values.count < hands ? node_values.count : hands;
  const uint8_t* mask = locks_[c].Mask();
  for (int32_t a = 0; a < layout_->action_count; ++a)
    UpdateRegretRow(TouchedRow(i, c, a), action_values[a].data, node_values.data, mask, n);
}

void RiverStorage::AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) {
  const int32_t c = NodeIndex(i, j);
  // Written as a negation so that a NaN weight is refused too.
  if (!(weight > 0) || !Allocated()) return;
  const int32_t hands = layout_->nodes[c].hand_count;
  const uint8_t* mask = locks_[c].Mask();
  for (int32_t a = 0; a < layout_->action_count; ++a) {
    if (strategies[a].count > hands) continue;  // not a vector of this board
    eval::AddScaledUnmasked(TouchedRow(i, c, a), &strategies[a], mask, weight);
  }
}

}  // namespace skarvel::storage
