/*
 * Keeps a node's values as one row of hand_count_ floats per action, for a single board, so the
 * indices i and j go unread. The rows serve as regrets through UpdateRegrets or as strategy sums
 * through AddAverageStrategy, and GetStrategy normalises them either way. Allocate supplies the
 * memory, or EnsureAllocated does when values are set or read in; before that, updates do nothing
 * and strategies are the defaults. Save and Load carry the lock record and then the rows,
 * transfers the rows alone.
 */
#include "storage/storage_unit.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "eval/vector_utils.h"
#include "storage/aligned_buffer.h"
#include "storage/storage_kernels.h"
#include "storage/stored_floats.h"

namespace skarvel::storage {

StorageUnit::StorageUnit(int32_t action_count, int32_t hand_count)
    : action_count_(action_count), hand_count_(hand_count) {
  // GetStrategy, WriteRows and CheckTransfer use fixed arrays of kMaxBoardHands floats, and
  // buffers_[0] must exist, since its data pointer tells whether the unit has memory.
  if (action_count < 1 || hand_count < 0 || hand_count > kMaxBoardHands)
    throw std::invalid_argument("storage unit shape");
  buffers_.resize(action_count);
}

StorageUnit::~StorageUnit() {
  for (FloatBuffer& buffer : buffers_) FreeAlignedBuffer(buffer);
}

bool StorageUnit::Allocate(int32_t node_index) {
  for (FloatBuffer& buffer : buffers_) {
    if (!TryResizeAlignedBuffer(buffer, hand_count_)) {
      // One failed row releases them all, so the unit never stays half allocated; the count is
      // reset for EntryCount.
      for (FloatBuffer& allocated : buffers_) {
        FreeAlignedBuffer(allocated);
        allocated.count = 0;
      }
      return false;
    }
    ZeroFloatBuffer(buffer);
  }
  return true;
}

void StorageUnit::EnsureAllocated() {
  for (FloatBuffer& buffer : buffers_) {
    // A row that has memory keeps its values; only missing rows are added, as zeros.
    if (buffer.data) continue;
    ResizeAlignedBuffer(buffer, hand_count_);
    ZeroFloatBuffer(buffer);
  }
}

void StorageUnit::GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) {
  const int32_t n = hand_count_;
  if (!buffers_[0].data) {  // never allocated: every hand takes the defaults
    for (int32_t a = 0; a < action_count_; ++a) {
      out[a].Resize(n, false);
      for (int32_t h = 0; h < n; ++h) out[a].data[h] = defaults[a];
    }
    return;
  }
  alignas(64) float sums[kMaxBoardHands];
  CopyFloats(sums, buffers_[0].data, n);
  for (int32_t a = 1; a < action_count_; ++a) AddFloats(sums, buffers_[a].data, n);
  for (int32_t a = 0; a < action_count_; ++a) NormalizeStrategy(out[a], buffers_[a].data, n, sums, defaults[a]);
}

bool StorageUnit::SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) {
  // Checked before any memory is taken, so a refused call changes nothing.
  if (action < 0 || action >= action_count_ || values.count != hand_count_) return false;
  EnsureAllocated();
  if (values.data) {
    CopyFloats(buffers_[action].data, values.data, hand_count_);
  } else {
    ZeroFloatBuffer(buffers_[action]);
  }
  return true;
}

void StorageUnit::UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values,
                                const FloatBuffer* action_values, const RunList* runs, double scale) {
  if (!buffers_[0].data) return;
  // The action rows' counts are not checked: each row with data must hold at least n values.
  const int32_t n = node_values.count < hand_count_ ? node_values.count : hand_count_;
  for (int32_t a = 0; a < action_count_; ++a)
    UpdateRegretRow(buffers_[a].data, action_values[a].data, node_values.data, lock_.Mask(), n);
}

void StorageUnit::AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) {
  if (!(weight > 0) || !buffers_[0].data) return;
  for (int32_t a = 0; a < action_count_; ++a) {
    if (strategies[a].count > hand_count_) continue;  // not a vector of this board
    eval::AddScaledUnmasked(buffers_[a].data, &strategies[a], lock_.Mask(), weight);
  }
}

int64_t StorageUnit::EntryCount(int32_t i) const {
  int64_t total = 0;
  for (const FloatBuffer& buffer : buffers_) total += buffer.count;
  return total;
}

// Always n floats per action, zeros for a unit that holds no values yet, so
// the reading side can size everything from the tree.
void StorageUnit::WriteRows(BinaryWriter& writer) const {
  static constexpr float kZeros[kMaxBoardHands] = {};
  for (const FloatBuffer& buffer : buffers_)
    writer.WriteBytes(buffer.data ? buffer.data : kZeros, sizeof(float) * hand_count_);
}

void StorageUnit::ReadRows(BinaryReader& reader) {
  EnsureAllocated();
  for (FloatBuffer& buffer : buffers_) reader.ReadBytes(buffer.data, sizeof(float) * hand_count_);
}

void StorageUnit::Save(BinaryWriter& writer) {
  WriteLockRecord(lock_, writer);
  WriteRows(writer);
}

void StorageUnit::Load(BinaryReader& reader) {
  ReadLockRecord(lock_, reader, hand_count_);
  ReadRows(reader);
  // The check follows the reading, so by then the rows already hold the new values; CheckTransfer
  // reads into a local row instead.
  for (const FloatBuffer& buffer : buffers_) CheckStoredFloats(buffer.data, hand_count_);
}

void StorageUnit::WriteTransfer(BinaryWriter& writer, int32_t worker, int32_t node_index) { WriteRows(writer); }

void StorageUnit::ReadTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) { ReadRows(reader); }

// Takes action_count_ * hand_count_ floats from the reader, as ReadRows does: 3 actions with 1326
// hands are 15912 bytes.
void StorageUnit::CheckTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) const {
  float row[kMaxBoardHands];
  for (int32_t a = 0; a < action_count_; ++a) {
    reader.ReadBytes(row, sizeof(float) * hand_count_);
    CheckStoredFloats(row, hand_count_);
  }
}

}  // namespace skarvel::storage
