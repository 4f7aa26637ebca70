/*
 * Holds per-hand values for the actions and nodes of river subtrees as compressed blocks and
 * expands them to plain rows while a subtree is open. OpenSubtree decodes into open_buffers_, the
 * query and update methods work on those rows, and CloseSubtree encodes them again if modified and
 * frees the buffer. The stream that open and close return can be passed to the next call, so
 * several subtrees can share one pass. The primary storage keeps 16-bit regrets; the other kind
 * keeps strategy sums in 32 bits, or in 16 bits with an exponent per row.
 */
#include "storage/compressed_river_storage.h"

#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "eval/fault_injection.h"
#include "storage/compressed_storage_stream.h"
#include "storage/fast_storage_stream.h"
#include "storage/io/io_exception.h"
#include "storage/river16_load.h"
#include "storage/river16_settings.h"
#include "storage/short_node_scale.h"
#include "storage/short_regret_update.h"
#include "storage/short_strategy_kernels.h"
#include "storage/storage_kernels.h"
#include "storage/sum_row_shares.h"

namespace skarvel::storage {
namespace {

// Exponents that loaded data may carry: below 32.
constexpr int32_t kExponentLimit = 32;

// A query of a subtree that no walk opened: the caller broke the open/close pairing.
[[noreturn]] void FailNotOpen() {
  std::fputs("fail (not open)\n", stdout);
  std::fflush(nullptr);
  std::_Exit(1);
}

RunLengths Runs(const RunList* runs) { return runs ? RunLengths(*runs) : RunLengths(); }

int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// One pass of vector ors over the row: the sign bit of any value.
bool AllNonNegative(const int32_t* values, int32_t n) {
  int32_t bits = 0;
  for (int32_t h = 0; h < n; ++h) bits |= values[h];
  return bits >= 0;
}

}  // namespace

// Any level other than 2 means 1. sixteen_bit_sums has no effect on the primary storage, whose
// values are 16 bits wide in any case.
CompressedRiverStorage::CompressedRiverStorage(const RiverLayout* layout, bool primary, bool sixteen_bit_sums,
                                               int32_t level, const SixteenBitPrecision* precision)
    : RiverStorageBase(layout),
      level_(level == 2 ? 2 : 1),
      primary_(primary),
      sixteen_bit_sums_(!primary && sixteen_bit_sums),
      short_values_(primary || sixteen_bit_sums),
      precision_(precision),
      open_buffers_(layout->subtree_count, nullptr),
      streams_(layout->subtree_count) {
  if (primary_) node_scales_.assign(layout->node_count, 1.0f);
  if (sixteen_bit_sums_) row_exponents_.assign(static_cast<size_t>(layout->node_count) * layout->action_count, 0);
}

// The layout may be gone already (the tree frees its layouts before its nodes).
CompressedRiverStorage::~CompressedRiverStorage() {
  for (void* buffer : open_buffers_)
    if (buffer) scalable_aligned_free(buffer);
}

int64_t CompressedRiverStorage::EntryCount(int32_t i) const {
  if (i < 0) return layout_->entry_count;
  if (i >= layout_->subtree_count) return 0;
  const RiverLayout::Subtree& subtree = layout_->subtrees[i];
  int64_t hands = 0;
  for (int32_t c = subtree.first_node; c < subtree.first_node + subtree.node_count; ++c)
    hands += layout_->nodes[c].hand_count;
  return hands * layout_->action_count;
}

// For 1000 short values level 1 gives 3 * 1000 + 16384 = 19384 bytes and level 2 gives 8000 +
// 4194304 = 4202304.
int64_t CompressedRiverStorage::WorstCaseBytes(int64_t values) const {
  // Fast packed code: at most 2 (4) bytes per value and a header per 8 values, so 3 (5) per value
  // of a non-empty block. Channel code: a mask per 8 values, a value byte and up to 6 escape
  // bytes per value, chunk headers; plus one flag byte per block, blocks of no values included.
  const int64_t bytes = level_ == 1 ? (short_values_ ? 3 : 5) * values + 16384 : 8 * values + (int64_t{4} << 20);
  return std::min(bytes, kStreamByteLimit);
}

// Replaces and destroys any stream subtree i had. hint is a number of values, not bytes. A level 1
// limit of 19384 is rounded up to 32768; the second min is needed because rounding may pass
// kStreamByteLimit.
StorageStreamInterface* CompressedRiverStorage::CreateStream(int32_t i, int64_t hint) {
  const int64_t limit = std::min(RoundUp(WorstCaseBytes(std::max<int64_t>(hint, 0)), level_ == 1 ? 16384 : 4096),
                                 kStreamByteLimit);
  if (level_ == 1)
    streams_[i] = std::make_unique<FastStorageStream>(limit);
  else
    streams_[i] = std::make_unique<CompressedStorageStream>(limit);
  return streams_[i].get();
}

// Offset in values from the start of the open buffer, so one result serves 16-bit and 32-bit rows.
// A node 100 values into the subtree with padded rows of 32 has its action 2 at 164.
int64_t CompressedRiverStorage::RowOffset(int32_t i, int32_t c, int32_t a) const {
  const RiverLayout::Node& node = layout_->nodes[c];
  return int64_t{node.value_offset} - layout_->subtree_values[i].value_offset +
         int64_t{a} * PaddedRowLength(node.hand_count);
}

uint16_t* CompressedRiverStorage::ShortRow(int32_t i, int32_t c, int32_t a) const {
  return static_cast<uint16_t*>(open_buffers_[i]) + RowOffset(i, c, a);
}

int32_t* CompressedRiverStorage::IntRow(int32_t i, int32_t c, int32_t a) const {
  return static_cast<int32_t*>(open_buffers_[i]) + RowOffset(i, c, a);
}

void CompressedRiverStorage::FreeBuffer(int32_t i) {
  if (open_buffers_[i]) scalable_aligned_free(open_buffers_[i]);
  open_buffers_[i] = nullptr;
}

// Reads rows in the order CloseSubtree writes them: all nodes for action 0, then all nodes for
// action 1, and so on. A change to the order or to the reference rule needs the same change there.
bool CompressedRiverStorage::ReadBlocks(StorageStreamInterface& stream, int32_t i, void* buffer) const {
  const RiverLayout::Subtree& subtree = layout_->subtrees[i];
  const int64_t base = layout_->subtree_values[i].value_offset;
  for (int32_t a = 0; a < layout_->action_count; ++a) {
    for (int32_t j = 0; j < subtree.node_count; ++j) {
      const int32_t c = subtree.first_node + j;
      const int32_t n = layout_->nodes[c].hand_count;
      // The previous node's row serves as reference only if it has at least n values. With 40, 38
      // and 45 hands, the second node refers to the first and the third has no reference. The
      // reference row is already decoded by then.
      const bool referenced = j > 0 && n <= layout_->nodes[c - 1].hand_count;
      const int64_t row = layout_->nodes[c].value_offset - base + int64_t{a} * PaddedRowLength(n);
      const int64_t reference =
          referenced ? layout_->nodes[c - 1].value_offset - base +
                           int64_t{a} * PaddedRowLength(layout_->nodes[c - 1].hand_count)
                     : -1;
      int32_t result;
      if (short_values_) {
        uint16_t* values = static_cast<uint16_t*>(buffer);
        result = stream.ReadBlock16(values + row, referenced ? values + reference : nullptr, n);
        // The buffer comes uninitialised, so the padding is zeroed here, as it is in a subtree
        // that starts empty.
        std::fill(values + row + n, values + row + PaddedRowLength(n), uint16_t{0});
      } else {
        int32_t* values = static_cast<int32_t*>(buffer);
        result = stream.ReadBlock32(values + row, referenced ? values + reference : nullptr, n);
        std::fill(values + row + n, values + row + PaddedRowLength(n), 0);
        // Sums only ever add non-negative amounts: a negative one is damaged data.
        if (result >= 0 && !AllNonNegative(values + row, n)) return false;
      }
      if (result < 0) return false;
    }
  }
  return true;
}

// A null stream starts a pass on the subtree's own stream; a given one continues its pass, which
// is why BeginRead runs only in the first case. Throws on a bad index, a failed allocation or
// damaged data, leaving open_buffers_ as it was.
StorageStreamInterface* CompressedRiverStorage::OpenSubtree(StorageStreamInterface* stream, int32_t i,
                                                            int32_t hint) {
  if (i < 0 || i >= layout_->subtree_count) throw std::out_of_range("river subtree index");
  if (stream == nullptr) {
    stream = streams_[i].get();
    if (stream == nullptr)
      stream = CreateStream(i, hint);
    else
      stream->EnsureReserveLimit(WorstCaseBytes(hint));
    if (stream->HasData()) stream->BeginRead();
  }
  const size_t bytes = static_cast<size_t>(layout_->subtree_values[i].value_count) * (short_values_ ? 2 : 4);
  // At least 128 bytes, so a subtree without values still gets a buffer: a null entry in
  // open_buffers_ means closed.
  void* buffer = eval::LargeAllocationFails() ? nullptr : scalable_aligned_malloc(std::max<size_t>(bytes, 128), 128);
  if (buffer == nullptr) throw std::runtime_error("out of memory (river storage)");
  if (!stream->HasData()) {
    std::memset(buffer, 0, bytes);
  } else if (!ReadBlocks(*stream, i, buffer)) {
    scalable_aligned_free(buffer);
    throw DamagedStreamError();
  }
  if (open_buffers_[i]) {
    // Opened twice: the blocks were consumed to keep the chain in step; the open values stay.
    scalable_aligned_free(buffer);
    return stream;
  }
  open_buffers_[i] = buffer;
  return stream;
}

// Without modified the rows are dropped and the stream is not written. The first modified close of
// a pass, called with a null stream, begins the write; EndWrite is left to the caller, since more
// subtrees may follow.
StorageStreamInterface* CompressedRiverStorage::CloseSubtree(StorageStreamInterface* stream, int32_t i,
                                                             bool modified) {
  if (i < 0 || i >= layout_->subtree_count || open_buffers_[i] == nullptr) return stream;
  if (modified) {
    if (stream == nullptr) {
      stream = streams_[i] ? streams_[i].get() : CreateStream(i, kStreamByteLimit);
      stream->BeginWrite();
    }
    const RiverLayout::Subtree& subtree = layout_->subtrees[i];
    for (int32_t a = 0; a < layout_->action_count; ++a) {
      for (int32_t j = 0; j < subtree.node_count; ++j) {
        const int32_t c = subtree.first_node + j;
        const int32_t n = layout_->nodes[c].hand_count;
        const bool referenced = j > 0 && n <= layout_->nodes[c - 1].hand_count;
        // A failed block leaves the stream's pass failed; its EndWrite reports it.
        if (short_values_)
          stream->WriteBlock16(ShortRow(i, c, a), referenced ? ShortRow(i, c - 1, a) : nullptr, n);
        else
          stream->WriteBlock32(IntRow(i, c, a), referenced ? IntRow(i, c - 1, a) : nullptr, n);
      }
    }
  }
  FreeBuffer(i);
  return stream;
}

void CompressedRiverStorage::GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) {
  const int32_t c = NodeIndex(i, j);
  if (open_buffers_[i] == nullptr) FailNotOpen();
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count, p = PaddedRowLength(n);
  if (!short_values_) {
    IntRowShares({IntRow(i, c, 0), actions, n, p}, defaults, out);
    return;
  }
  const uint16_t* first = ShortRow(i, c, 0);
  if (sixteen_bit_sums_) {
    // Rows of one node can have different exponents, so their values are comparable only after
    // each row is scaled by its own 2^e.
    ShiftedRowShares({first, actions, n, p}, &row_exponents_[int64_t{c} * actions], defaults, out);
    return;
  }
  ShortCurrentStrategy(first, actions, n, p, defaults, out);
}

// Overwrites the n values of one action row, with zeros if values.data is null. Returns false and
// changes nothing for a bad action, a different count or a closed subtree.
bool CompressedRiverStorage::SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count;
  if (action < 0 || action >= layout_->action_count || values.count != n || open_buffers_[i] == nullptr)
    return false;
  if (short_values_) {
    uint16_t* row = ShortRow(i, c, action);
    if (values.data)
      StoreFloatsAsShort(row, values.data, n, 1.0f);
    else
      std::fill(row, row + n, uint16_t{0});
    // The row holds plain values now: an exponent kept would count them 2^e times.
    if (sixteen_bit_sums_) row_exponents_[int64_t{c} * layout_->action_count + action] = 0;
    return true;
  }
  int32_t* row = IntRow(i, c, action);
  for (int32_t h = 0; h < n; ++h) {
    const float v = values.data ? values.data[h] : 0.0f;
    // NaN becomes 0 and anything at or below -2^31 becomes INT32_MIN. 2147483520 is the largest
    // float below 2^31, so the cast cannot overflow; 1.9 is cut to 1.
    row[h] = !(v > -2147483648.0f) ? (v < 0 ? INT32_MIN : 0) : v >= 2147483520.0f ? 2147483520 : static_cast<int32_t>(v);
  }
  return true;
}

// The checks come before the first write, so unsuitable input leaves all rows as they were. A
// vector may be shorter than the row; then n hands are passed on for update, while the distance
// between rows still follows from the full hand count.
void CompressedRiverStorage::UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values,
                                           const FloatBuffer* action_values, const RunList* runs, double scale) {
  if (!primary_ || open_buffers_[i] == nullptr) return;
  const int32_t c = NodeIndex(i, j);
  const int32_t hands = layout_->nodes[c].hand_count, actions = layout_->action_count;
  const int32_t n = node_values.count;
  if (n < 0 || n > hands) return;
  for (int32_t a = 0; a < actions; ++a)
    if (action_values[a].data && action_values[a].count < n) return;
  const ComboLockRecord& lock = locks_[c];
  if (lock.mask && lock.hand_count < n) return;
  double s = scale;
  // New regrets must enter in the unit of the stored rows: scale 2.0 and node scale 0.5 give a
  // step of 1.0.
  if (AdaptivePrecision(precision_)) s *= node_scales_[c];
  const float step = static_cast<float>(s);
  const int32_t p = PaddedRowLength(hands);
  uint16_t* rows = ShortRow(i, c, 0);
  for (int32_t a = 0; a < actions; ++a)
    UpdateU16RegretsMasked(rows + int64_t{a} * p, node_values.data, action_values[a].data, n, Runs(runs),
                           lock.Mask(), step);
  if (AdaptivePrecision(precision_) && IterationOf(precision_) % 10 == 0)
    RescaleNode({rows, actions, hands, p}, PrecisionExponent(precision_), node_scales_[c]);
}

void CompressedRiverStorage::AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) {
  // The negated comparison also turns away a NaN weight.
  if (primary_ || !(weight > 0.0f) || open_buffers_[i] == nullptr) return;
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count;
  if (sixteen_bit_sums_) {
    // A vector of another board would halve only part of a row whose exponent covers it all.
    for (int32_t a = 0; a < actions; ++a)
      if (strategies[a].data && strategies[a].count != n) return;
    uint8_t* exponents = &row_exponents_[int64_t{c} * actions];
    for (int32_t a = 0; a < actions; ++a)
      AccumulateShortRow(ShortRow(i, c, a), strategies[a], exponents[a], kLimit, weight);
    return;
  }
  const ComboLockRecord& lock = locks_[c];
  // All actions are checked before any row is changed, so a node does not get only part of an
  // update.
  for (int32_t a = 0; a < actions; ++a) {
    if (strategies[a].data && strategies[a].count > n) return;
    if (lock.mask && lock.hand_count < strategies[a].count) return;
  }
  for (int32_t a = 0; a < actions; ++a) AccumulateIntRow(IntRow(i, c, a), strategies[a], lock.Mask(), weight);
}

// Writes locks, exponents, stream flag, streams and node scales in the order Load reads them. Rows
// still open are not included, so a subtree must be closed first for its changes to be saved.
void CompressedRiverStorage::Save(BinaryWriter& writer) {
  for (int32_t c = 0; c < layout_->node_count; ++c) WriteLockRecord(locks_[c], writer);
  if (sixteen_bit_sums_) writer.WriteBytes(row_exponents_.data(), row_exponents_.size());
  // Any subtree with a stream writes all of them (the subtree of turn index 0 may never be
  // solved, under isomorphism); one without a stream writes an empty one.
  bool any = false;
  for (const auto& stream : streams_) any |= stream != nullptr;
  writer.WriteValue<uint8_t>(any ? 1 : 0);
  if (any) {
    for (int32_t i = 0; i < layout_->subtree_count; ++i) {
      if (streams_[i] == nullptr) CreateStream(i, EntryCount(i));
      streams_[i]->Save(writer);
    }
  }
  if (primary_) writer.WriteBytes(node_scales_.data(), node_scales_.size() * sizeof(float));
}

void CompressedRiverStorage::Load(BinaryReader& reader) {
  // Open rows are dropped without being encoded, since they belong to the data being replaced.
  for (int32_t i = 0; i < layout_->subtree_count; ++i) FreeBuffer(i);
  ReadLayoutLockRecords(reader, *layout_, locks_.get());
  if (sixteen_bit_sums_) {
    // Read into a separate vector that replaces row_exponents_ only after every entry has passed
    // the check.
    std::vector<uint8_t> exponents(row_exponents_.size());
    reader.ReadBytes(exponents.data(), exponents.size());
    for (uint8_t e : exponents)
      if (e >= kExponentLimit) ThrowCorruptData("river row exponent " + std::to_string(e));
    row_exponents_ = std::move(exponents);
  }
  const uint8_t has_streams = reader.ReadValue<uint8_t>();
  if (has_streams > 1) ThrowCorruptData("river stream flag");
  for (auto& stream : streams_) stream.reset();
  if (has_streams) {
    for (int32_t i = 0; i < layout_->subtree_count; ++i) {
      // Created with the smallest limit; once the content is loaded, the limit is raised to what
      // this subtree may need when written again.
      CreateStream(i, 0);
      streams_[i]->Load(reader);
      streams_[i]->EnsureReserveLimit(WorstCaseBytes(EntryCount(i)));
    }
  }
  // Data before version 9 has no node scales; node_scales_ then keeps its present values.
  if (!primary_ || reader.version < 9) return;
  std::vector<float> scales(layout_->node_count);
  reader.ReadBytes(scales.data(), scales.size() * sizeof(float));
  for (float scale : scales)
    if (!(scale > 0.0f) || !std::isfinite(scale)) ThrowCorruptData("river node scale");
  node_scales_ = std::move(scales);
}

// Sums what the streams report; subtrees without a stream add nothing, and open buffers are not
// included.
int64_t CompressedRiverStorage::CodedBytes() const {
  int64_t total = 0;
  for (const auto& stream : streams_)
    if (stream) total += stream->CodedBytes();
  return total;
}

int64_t CompressedRiverStorage::StreamAllocatedBytes() const {
  int64_t total = 0;
  for (const auto& stream : streams_)
    if (stream) total += stream->AllocatedBytes();
  return total;
}

}  // namespace skarvel::storage
