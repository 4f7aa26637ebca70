/*
 * Keeps river regrets as 16-bit rows and routes each operation to the strategy and regret kernels.
 * NodeIndex(i, j) picks the node, buffers_.Prepare(i) yields the buffer of its subtree, and the
 * rows of a node's actions lie PaddedRowLength apart. Without a buffer, an operation falls back to
 * defaults, reports false or does nothing. Both update paths scale through UpdateScale and end in
 * CheckRescale, so rescaling sees the rows after they have moved.
 */
#include "storage/short_river_storage.h"

#include <immintrin.h>

#include <cmath>
#include <span>

#include "storage/io/io_exception.h"
#include "storage/river16_load.h"
#include "storage/river16_settings.h"
#include "storage/short_node_scale.h"
#include "storage/short_regret_update.h"
#include "storage/short_strategy_kernels.h"
#include "storage/storage_kernels.h"

namespace skarvel::storage {
namespace {

// A null list becomes an empty span, which passes RunsFit and averages nothing.
RunLengths Runs(const RunList* runs) { return runs ? RunLengths(*runs) : RunLengths(); }

void FillDefaults(FloatBuffer* out, int32_t actions, int32_t n, const float* defaults) {
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(n, false);
    for (int32_t k = 0; k < n; ++k) out[a].data[k] = defaults[a];
  }
}

}  // namespace

// Scales start at 1, so they have no effect on updates until a rescale or Load replaces them.
ShortRiverStorage::ShortRiverStorage(const RiverLayout* layout, const SubgameOwnership* ownership,
                                     const SixteenBitPrecision* precision)
    : MappedRiverStorage(layout, ownership), precision_(precision), node_scales_(layout->node_count, 1.0f) {}

float ShortRiverStorage::UpdateScale(int32_t c, double scale) const {
  double s = scale;
  if (AdaptivePrecision(precision_)) s *= node_scales_[c];
  return static_cast<float>(s);
}

// Takes effect only with adaptive precision and on iterations divisible by 10, zero included. The
// qualified call is needed because the member RescaleNode hides the free function of that name.
void ShortRiverStorage::CheckRescale(int32_t i, int32_t c, uint16_t* rows) {
  if (!AdaptivePrecision(precision_) || IterationOf(precision_) % 10 != 0) return;
  const int32_t n = layout_->nodes[c].hand_count;
  skarvel::storage::RescaleNode({rows, layout_->action_count, n, PaddedRowLength(n)}, PrecisionExponent(precision_),
                                node_scales_[c]);
}

// Rescales at once, without the adaptive and iteration conditions that CheckRescale applies.
void ShortRiverStorage::RescaleNode(int32_t i, int32_t j) {
  const int32_t c = NodeIndex(i, j);
  uint16_t* buffer = buffers_.Prepare(i);
  if (!buffer) return;
  const int32_t n = layout_->nodes[c].hand_count;
  skarvel::storage::RescaleNode({NodeRows(buffer, i, c), layout_->action_count, n, PaddedRowLength(n)},
                                PrecisionExponent(precision_), node_scales_[c]);
}

void ShortRiverStorage::GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count, p = PaddedRowLength(n);
  uint16_t* buffer = buffers_.Prepare(i);
  if (!buffer) {
    FillDefaults(out, actions, n, defaults);
    return;
  }
  ShortCurrentStrategy(NodeRows(buffer, i, c), actions, n, p, defaults, out);
}

// Every refusal comes before an output is resized, so after false the caller can still take
// GetStrategy with its buffers as they were.
bool ShortRiverStorage::GetStrategyFused(FloatBuffer* out, const FloatBuffer* reach, int32_t i, int32_t j,
                                         const float* defaults) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count, p = PaddedRowLength(n);
  uint16_t* buffer = buffers_.Prepare(i);
  if (!buffer || actions < 2 || actions > 4) return false;
  // The kernel reads n reach values. A reach without data is let through, since the kernel answers
  // it by releasing the outputs.
  if (reach->data && reach->count < n) return false;
  if (PrefetchMode() > 0) Prefetch(i, j);
  const uint16_t* rows[4];
  const uint16_t* first = NodeRows(buffer, i, c);
  for (int32_t a = 0; a < actions; ++a) {
    // Widening to 64 bits keeps the row offset from overflowing int32.
    rows[a] = first + int64_t{a} * p;
    // The kernels write through out[a].data without sizing it, so this has to come first.
    out[a].Resize(n, true);
  }
  if (actions == 2) ShortStrategyKernel2(rows, out, *reach, n, defaults);
  if (actions == 3) ShortStrategyKernel3(rows, out, *reach, n, defaults);
  if (actions == 4) ShortStrategyKernel4(rows, out, *reach, n, defaults);
  return true;
}

// The count must match the node's hand count exactly; values without data clear the row.
bool ShortRiverStorage::SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count;
  if (action < 0 || action >= layout_->action_count || values.count != n) return false;
  uint16_t* row = Row(i, j, action);
  if (!row) return false;
  if (values.data)
    StoreFloatsAsShort(row, values.data, n, 1.0f);
  else
    std::fill(row, row + n, uint16_t{0});
  return true;
}

// All sizes are checked before the first row changes. Node values may cover fewer hands than the
// node has, and the hands past n then keep their regrets. An action without data is accepted, as
// the row kernel reads it as zeros.
void ShortRiverStorage::UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values,
                                      const FloatBuffer* action_values, const RunList* runs, double scale) {
  const int32_t c = NodeIndex(i, j);
  const int32_t hands = layout_->nodes[c].hand_count, actions = layout_->action_count, p = PaddedRowLength(hands);
  const int32_t n = node_values.count;
  uint16_t* buffer = buffers_.Prepare(i);
  if (!buffer || n < 0 || n > hands) return;
  for (int32_t a = 0; a < actions; ++a)
    if (action_values[a].data && action_values[a].count < n) return;
  const ComboLockRecord& lock = locks_[c];
  // The kernel reads one lock byte per hand up to n, so a shorter mask would be read past its end.
  if (lock.mask && lock.hand_count < n) return;
  const float s = UpdateScale(c, scale);
  uint16_t* rows = NodeRows(buffer, i, c);
  // The run list and scale are the same for each row, so a refusal by the kernel hits all rows or
  // none and cannot leave the node half updated.
  for (int32_t a = 0; a < actions; ++a)
    UpdateU16RegretsMasked(rows + int64_t{a} * p, node_values.data, action_values[a].data, n, Runs(runs),
                           lock.Mask(), s);
  CheckRescale(i, c, rows);
}

bool ShortRiverStorage::UpdateRegretsFused(int32_t i, int32_t j, FloatBuffer& node_values,
                                           const FloatBuffer* action_values, const RunList* runs, double scale,
                                           const float* defaults) {
  const int32_t c = NodeIndex(i, j);
  const int32_t hands = layout_->nodes[c].hand_count, actions = layout_->action_count, p = PaddedRowLength(hands);
  uint16_t* buffer = buffers_.Prepare(i);
  // The fused kernels take no lock mask, so nodes with one are left to UpdateRegrets.
  if (!buffer || locks_[c].mask) return false;
  const float s = UpdateScale(c, scale);
  uint16_t* rows = NodeRows(buffer, i, c);

  int32_t with_data = 0;
  for (int32_t a = 0; a < actions; ++a) with_data += action_values[a].data != nullptr;
  if (actions <= 0 || with_data == 0) {
    // Every action value is zero, so is the node value, and no regret moves.
    node_values.Release();
    node_values.count = actions > 0 ? action_values[0].count : hands;
    CheckRescale(i, c, rows);
    return true;
  }
  // A mix of actions with and without data is refused, because the fused kernels load from every
  // action's pointer.
  if (with_data != actions || (actions != 2 && actions != 3)) return false;
  const int32_t n = action_values[0].count;
  if (n < 0 || n > hands) return false;
  for (int32_t a = 1; a < actions; ++a)
    if (action_values[a].count < n) return false;
  // Repeats the kernels' own checks because node_values is resized next and the kernels' results
  // are not looked at. A refusal found only there would come after the output had changed.
  if (!RunsFit(Runs(runs), n) || !(s > 0.0f && std::isfinite(s))) return false;

  if (PrefetchMode() >= 2) Prefetch(i, j);
  node_values.Resize(n, true);
  uint16_t* row_ptrs[3];
  const float* value_ptrs[3];
  for (int32_t a = 0; a < actions; ++a) {
    row_ptrs[a] = rows + int64_t{a} * p;
    value_ptrs[a] = action_values[a].data;
  }
  if (actions == 2) FusedRegretUpdate2(row_ptrs, node_values.data, value_ptrs, n, Runs(runs), defaults, s);
  else FusedRegretUpdate3(row_ptrs, node_values.data, value_ptrs, n, Runs(runs), defaults, s);
  CheckRescale(i, c, rows);
  return true;
}

// Touches the node's rows one 64-byte cache line at a time. Three actions with a padded length of
// 96 make 2 * 3 * 96 = 576 bytes, or 9 prefetches.
void ShortRiverStorage::Prefetch(int32_t i, int32_t j) {
  const int32_t c = NodeIndex(i, j);
  uint16_t* buffer = buffers_.Prepare(i);
  if (!buffer) return;
  const char* start = reinterpret_cast<const char*>(NodeRows(buffer, i, c));
  const int64_t bytes = 2 * int64_t{layout_->action_count} * PaddedRowLength(layout_->nodes[c].hand_count);
  for (int64_t offset = 0; offset < bytes; offset += 64) _mm_prefetch(start + offset, _MM_HINT_T1);
}

// Reads in stream order: locks, then rows by subtree, node and action, then scales. Rows are
// overwritten as they are read, so an exception midway leaves the earlier ones replaced.
void ShortRiverStorage::Load(BinaryReader& reader) {
  ReadLayoutLockRecords(reader, *layout_, locks_.get());
  for (int32_t s = 0; s < layout_->subtree_count; ++s) buffers_.Prepare(s);
  const int32_t actions = layout_->action_count;
  const bool packed = reader.version >= 4;
  for (int32_t s = 0; s < layout_->subtree_count; ++s) {
    const RiverLayout::Subtree& subtree = layout_->subtrees[s];
    uint16_t* buffer = buffers_.Buffer(s);  // null: another process holds this subtree
    for (int32_t c = subtree.first_node; c < subtree.first_node + subtree.node_count; ++c) {
      const int32_t n = layout_->nodes[c].hand_count, p = PaddedRowLength(n);
      for (int32_t a = 0; a < actions; ++a) {
        // A null row still goes through the reader calls, which keeps the stream in step for the
        // subtrees that follow.
        uint16_t* row = buffer ? NodeRows(buffer, s, c) + int64_t{a} * p : nullptr;
        if (packed)
          ReadPackedU16Row(reader, row, n, kShortRowCapacity);
        else
          ReadRawU16Row(reader, row, n);
      }
    }
  }
  // Older data carries no scales, so node_scales_ keeps what it held.
  if (reader.version < 9) return;
  // Scales are read into a local vector and moved in only after all pass, so a corrupt one throws
  // with node_scales_ intact.
  std::vector<float> scales(layout_->node_count);
  reader.ReadBytes(scales.data(), scales.size() * sizeof(float));
  // Written as a negation so that NaN, which fails every comparison, is rejected as well.
  for (float scale : scales)
    if (!(scale > 0.0f) || !std::isfinite(scale)) ThrowCorruptData("river node scale");
  node_scales_ = std::move(scales);
}

}  // namespace skarvel::storage
