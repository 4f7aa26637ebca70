/*
 * Keeps each strategy-sum row as 16-bit mantissas with a shared exponent, which lives apart from
 * the row in row_exponents_. Accumulating may raise the exponent, setting a row resets it and
 * reading applies it, so mantissas and exponent have to change together. Added weights are
 * multiplied by weight_multiplier_, one factor for the whole storage that Load replaces. A subtree
 * without a buffer yields defaults and takes no writes.
 */
#include "storage/river_storage16.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "storage/io/io_exception.h"
#include "storage/river16_load.h"
#include "storage/storage_kernels.h"
#include "storage/sum_row_shares.h"

namespace skarvel::storage {
namespace {

// Exponents that loaded data may carry: below 32.
constexpr int32_t kExponentLimit = 32;

}  // namespace

// The base class rejects a null layout before this member is built, so the layout can be
// dereferenced here.
RiverStorage16::RiverStorage16(const RiverLayout* layout, const SubgameOwnership* ownership)
    : MappedRiverStorage(layout, ownership),
      row_exponents_(static_cast<size_t>(layout->node_count) * std::max(layout->action_count, 0), 0) {}

void RiverStorage16::GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count, p = PaddedRowLength(n);
  if (!buffers_.Buffer(i)) {
    for (int32_t a = 0; a < actions; ++a) {
      out[a].Resize(n, false);
      std::fill(out[a].data, out[a].data + n, defaults[a]);
    }
    return;
  }
  // Prepare clears a buffer on first use, so a board never written has zero sums and its hands get
  // the defaults.
  const uint16_t* first = NodeRows(buffers_.Prepare(i), i, c);
  ShiftedRowShares({first, actions, n, p}, &row_exponents_[int64_t{c} * actions], defaults, out);
}

bool RiverStorage16::SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count;
  if (action < 0 || action >= layout_->action_count || values.count != n) return false;
  uint16_t* row = Row(i, j, action);
  if (!row) return false;
  if (values.data)
    StoreFloatsAsShort(row, values.data, n, 1.0f);
  else
    std::fill(row, row + n, uint16_t{0});
  // The new mantissas are plain units: with an old exponent of 3 left in place, a stored 100 would
  // count as 800.
  row_exponents_[int64_t{c} * layout_->action_count + action] = 0;
  return true;
}

void RiverStorage16::AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) {
  if (!(weight > 0.0f)) return;
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count, p = PaddedRowLength(n);
  // All vectors are checked before the first row changes, so a mismatch in the last action leaves
  // the earlier rows as they were too.
  for (int32_t a = 0; a < actions; ++a)
    // A vector of another board: a shorter one would halve only part of a row
    // whose exponent covers the whole row.
    if (strategies[a].data && strategies[a].count != n) return;
  uint16_t* buffer = buffers_.Prepare(i);
  if (!buffer) return;
  uint16_t* first = NodeRows(buffer, i, c);
  uint8_t* exponents = &row_exponents_[int64_t{c} * actions];
  // With multiplier 16 and weight 2, a strategy value of 0.5 adds 16 units to a row at exponent 0
  // and 4 units at exponent 2.
  const float scaled_weight = weight * weight_multiplier_;
  for (int32_t a = 0; a < actions; ++a)
    AccumulateShortRow(first + int64_t{a} * p, strategies[a], exponents[a], kMaxValue, scaled_weight);
}

void RiverStorage16::Load(BinaryReader& reader) {
  ReadLayoutLockRecords(reader, *layout_, locks_.get());
  ReadStorageLevel(reader, kLevel);
  // This uses up the first-use clearing; if it came after decoding, it would wipe the loaded rows.
  for (int32_t s = 0; s < layout_->subtree_count; ++s) buffers_.Prepare(s);
  const int32_t actions = layout_->action_count;
  // Exponents are read into a separate table so that they are range-checked before they replace
  // the live ones.
  std::vector<uint8_t> exponents(row_exponents_.size());
  for (int32_t s = 0; s < layout_->subtree_count; ++s) {
    const float multiplier = reader.ReadValue<float>();
    // The negated comparison rejects NaN along with zero and negative values; isfinite adds
    // infinity.
    if (!(multiplier > 0.0f) || !std::isfinite(multiplier)) ThrowCorruptData("river weight multiplier");
    reader.ReadBytes(exponents.data(), exponents.size());
    for (uint8_t e : exponents)
      if (e >= kExponentLimit) ThrowCorruptData("river row exponent " + std::to_string(e));
    // Live state changes subtree by subtree, so an exception further on leaves what was already
    // read in place.
    weight_multiplier_ = multiplier;
    row_exponents_ = exponents;  // every subtree carries the whole table; the last one stays

    const RiverLayout::Subtree& subtree = layout_->subtrees[s];
    uint16_t* buffer = buffers_.Buffer(s);  // null: another process holds this subtree
    for (int32_t c = subtree.first_node; c < subtree.first_node + subtree.node_count; ++c) {
      const int32_t n = layout_->nodes[c].hand_count, p = PaddedRowLength(n);
      for (int32_t a = 0; a < actions; ++a)
        ReadPackedU16Row(reader, buffer ? NodeRows(buffer, s, c) + int64_t{a} * p : nullptr, n, kShortRowCapacity);
    }
  }
}

}  // namespace skarvel::storage
