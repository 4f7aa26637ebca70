/*
 * Keeps strategy sums in one heap buffer per subtree and turns them back into strategies on
 * request. Allocate hands out zeroed 2-byte buffers, AddAverageStrategy adds weighted strategies
 * and widens a buffer when needed, and GetStrategy divides each sum by the hand's total over the
 * actions. Load discards what a subtree held and rebuilds it in the stored width. buffers_[s] and
 * wide_[s] must change together, because the flag decides how the bytes are addressed. A subtree
 * without buffer is a valid state, tested for before a row is touched.
 */
#include "storage/adaptive_river_storage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "eval/fault_injection.h"
#include "eval/vector_utils.h"
#include "storage/river16_load.h"
#include "storage/storage_kernels.h"
#include "storage/sum_scratch.h"

namespace skarvel::storage {
namespace {

constexpr float kWidenAbove = 65535.0f;  // node weight total past which a subtree widens
constexpr uint32_t kLargestWide = (1u << 24) - 1;
constexpr size_t kWideSpareBytes = 11;

uint16_t* NarrowRow(uint8_t* buffer, int64_t offset) { return reinterpret_cast<uint16_t*>(buffer) + offset; }
uint8_t* WideRow(uint8_t* buffer, int64_t offset) { return buffer + 3 * offset; }

}  // namespace

AdaptiveRiverStorage::AdaptiveRiverStorage(const RiverLayout* layout)
    : RiverStorageBase(layout),
      buffers_(layout->subtree_count, nullptr),
      wide_(layout->subtree_count, 0),
      node_weights_(layout->node_count, 0.0f) {}

AdaptiveRiverStorage::~AdaptiveRiverStorage() {
  for (uint8_t* buffer : buffers_) std::free(buffer);
}

// Node offsets count across the whole layout, so the subtree's own start is taken off first. With
// a node at 5000, its subtree at 4000 and padded rows of 1328, action 2 begins at 1000 + 2 x 1328
// = 3656. This counts elements, not bytes, so it holds for both widths.
int64_t AdaptiveRiverStorage::RowOffset(int32_t i, int32_t c, int32_t action) const {
  return (layout_->nodes[c].value_offset - layout_->subtree_values[i].value_offset) +
         int64_t{action} * PaddedRowLength(layout_->nodes[c].hand_count);
}

// Allocates before freeing, so a failure leaves the old buffer and its flag as they were. A
// subtree of size 0 succeeds with a null buffer, and one that was wide becomes narrow again.
bool AdaptiveRiverStorage::AllocateNarrow(int32_t s) {
  const int64_t size = SubtreeSize(s);
  uint8_t* buffer = nullptr;
  if (size > 0) {
    buffer = eval::LargeAllocationFails() ? nullptr : static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 2));
    if (!buffer) return false;
  }
  std::free(buffers_[s]);
  buffers_[s] = buffer;
  wide_[s] = 0;
  return true;
}

bool AdaptiveRiverStorage::Widen(int32_t s) {
  if (wide_[s]) return true;
  const int64_t size = SubtreeSize(s);
  if (size > 0) {
    // Allocation comes first: on failure the narrow buffer and the flag still match, and the old
    // values stay readable.
    auto* wide = eval::LargeAllocationFails()
                     ? nullptr
                     : static_cast<uint8_t*>(std::malloc(static_cast<size_t>(3 * size) + kWideSpareBytes));
    if (!wide) return false;
    std::memset(wide + 3 * size, 0, kWideSpareBytes);
    if (buffers_[s])
      eval::WidenU16ToU24(wide, reinterpret_cast<const uint16_t*>(buffers_[s]), static_cast<int>(size));
    else
      std::memset(wide, 0, static_cast<size_t>(3 * size));
    std::free(buffers_[s]);
    buffers_[s] = wide;
  }
  wide_[s] = 1;
  return true;
}

// Covers all subtrees whatever node_index is. Repeated calls keep existing sums; the flag test
// also leaves alone an empty subtree that was widened, whose buffer is null although it is marked
// wide.
bool AdaptiveRiverStorage::Allocate(int32_t node_index) {
  for (int32_t s = 0; s < layout_->subtree_count; ++s)
    if (!buffers_[s] && !wide_[s] && !AllocateNarrow(s)) return false;
  return true;
}

uint32_t AdaptiveRiverStorage::Value(int32_t i, int32_t j, int32_t action, int32_t k) const {
  const int32_t c = NodeIndex(i, j);
  if (!buffers_[i]) return 0;
  const int64_t offset = RowOffset(i, c, action) + k;
  if (!wide_[i]) return NarrowRow(buffers_[i], offset)[0];
  uint32_t value = 0;
  eval::UnpackU24(&value, WideRow(buffers_[i], offset), 1);
  return value;
}

void AdaptiveRiverStorage::GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count;
  uint8_t* buffer = buffers_[i];
  if (!buffer) {
    for (int32_t a = 0; a < actions; ++a) {
      out[a].Resize(n, false);
      std::fill(out[a].data, out[a].data + n, defaults ? defaults[a] : 0.0f);
    }
    return;
  }
  // A hand without sums: 1/A with a default array, 0 without one.
  const float fallback = defaults ? 1.0f / static_cast<float>(actions) : 0.0f;
  if (!wide_[i]) {
    // Two passes over the actions: the first totals each hand, the second divides by the total. A
    // hand with sums 300 and 100 gets 0.75 and 0.25.
    SumScratch<int32_t> sums(n);
    for (int32_t a = 0; a < actions; ++a) AddShortRow(sums.data(), NarrowRow(buffer, RowOffset(i, c, a)), n);
    for (int32_t a = 0; a < actions; ++a) {
      out[a].Resize(n, false);
      NormalizeShortRow(NarrowRow(buffer, RowOffset(i, c, a)), sums.data(), out[a].data, n, fallback);
    }
    return;
  }
  // Totals of 3-byte values can pass 2^24, beyond which a float cannot hold every integer, so they
  // are summed in 64 bits and divided as doubles. The loop below only adds, so the scratch has to
  // start at zero.
  SumScratch<uint64_t> sums(n);
  SumScratch<uint32_t> values(n);
  for (int32_t a = 0; a < actions; ++a) {
    eval::UnpackU24(values.data(), WideRow(buffer, RowOffset(i, c, a)), n);
    for (int32_t k = 0; k < n; ++k) sums.data()[k] += values.data()[k];
  }
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(n, false);
    eval::UnpackU24(values.data(), WideRow(buffer, RowOffset(i, c, a)), n);
    for (int32_t k = 0; k < n; ++k) {
      const uint64_t sum = sums.data()[k];
      out[a].data[k] =
          sum > 0 ? static_cast<float>(static_cast<double>(values.data()[k]) / static_cast<double>(sum)) : fallback;
    }
  }
}

bool AdaptiveRiverStorage::SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) {
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count;
  if (action < 0 || action >= layout_->action_count || values.count != n || !buffers_[i]) return false;
  const int64_t offset = RowOffset(i, c, action);
  if (!wide_[i]) {
    uint16_t* row = NarrowRow(buffers_[i], offset);
    if (values.data)
      StoreFloatsAsShort(row, values.data, n, 10000.0f);
    else
      std::fill(row, row + n, uint16_t{0});
    return true;
  }
  SumScratch<uint32_t> wide(n);
  // 0.25 becomes 2500, while 2000.0 would give 20000000 and is cut to 16777215. The limit is
  // tested before the cast, since converting a float outside the range of uint32_t is undefined;
  // negative values and NaN end up as 0.
  for (int32_t k = 0; values.data && k < n; ++k) {
    const float scaled = values.data[k] * 10000.0f;
    wide.data()[k] = scaled >= static_cast<float>(kLargestWide) ? kLargestWide
                     : scaled > 0.0f                           ? static_cast<uint32_t>(scaled)
                                                               : 0u;
  }
  eval::PackU24(WideRow(buffers_[i], offset), wide.data(), n);
  return true;
}

void AdaptiveRiverStorage::AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) {
  if (!(weight > 0.0f)) return;
  const int32_t c = NodeIndex(i, j);
  const int32_t n = layout_->nodes[c].hand_count, actions = layout_->action_count;
  for (int32_t a = 0; a < actions; ++a)
    if (strategies[a].data && strategies[a].count > n) return;  // a vector of another board
  const ComboLockRecord& lock = locks_[c];
  if (lock.mask && lock.hand_count < n) return;
  if (!buffers_[i]) return;  // never allocated
  if (!wide_[i]) {
    // One node over the limit widens the whole subtree, since its nodes share the buffer. After
    // weights 40000 and 30000 the total is 70000, and a hand that played the action with
    // probability 1 both times needs a sum of 70000, more than 16 bits hold.
    node_weights_[c] += weight;
    // Widen before a total past 65535 can take a narrow value out of range.
    if (node_weights_[c] > kWidenAbove && !Widen(i)) eval::FailOutOfMemory();
  }
  // Tested again because the block above may just have widened the subtree and replaced its
  // buffer; row addresses must be taken after that.
  if (!wide_[i]) {
    for (int32_t a = 0; a < actions; ++a)
      AccumulateShortRowMasked(NarrowRow(buffers_[i], RowOffset(i, c, a)), strategies[a], lock.Mask(), weight);
    return;
  }
  SumScratch<int32_t> values(n);
  for (int32_t a = 0; a < actions; ++a) {
    if (!strategies[a].data) continue;
    uint8_t* row = WideRow(buffers_[i], RowOffset(i, c, a));
    eval::UnpackU24(reinterpret_cast<uint32_t*>(values.data()), row, n);
    AccumulateIntRow(values.data(), strategies[a], lock.Mask(), weight);
    eval::PackU24(row, reinterpret_cast<const uint32_t*>(values.data()), n);  // saturates at 2^24 - 1
  }
}

void AdaptiveRiverStorage::Load(BinaryReader& reader) {
  ReadLayoutLockRecords(reader, *layout_, locks_.get());
  ReadStorageLevel(reader, kLevel);
  const int32_t actions = layout_->action_count;
  for (int32_t s = 0; s < layout_->subtree_count; ++s) {
    const bool wide = reader.ReadValue<uint8_t>() != 0;
    // The stored rows replace everything: a fresh narrow buffer, widened when the flag says so.
    if (!AllocateNarrow(s) || (wide && !Widen(s))) throw std::bad_alloc();
    const RiverLayout::Subtree& subtree = layout_->subtrees[s];
    for (int32_t c = subtree.first_node; c < subtree.first_node + subtree.node_count; ++c) {
      const int32_t n = layout_->nodes[c].hand_count;
      for (int32_t a = 0; a < actions; ++a) {
        uint8_t* buffer = buffers_[s];
        const int64_t offset = RowOffset(s, c, a);
        if (!wide) {
          ReadPackedU16Row(reader, buffer ? NarrowRow(buffer, offset) : nullptr, n, kAdaptiveRowCapacity);
          continue;
        }
        // The row is decoded into scratch before the buffer is looked at, so the reader moves past
        // it even when the subtree has none.
        SumScratch<uint32_t> values(n);
        ReadPackedU24Row(reader, values.data(), n, kAdaptiveRowCapacity);
        if (buffer) eval::PackU24(WideRow(buffer, offset), values.data(), n);
      }
    }
  }
}

}  // namespace skarvel::storage
