// Helpers of the storage tests: per-hand buffers and buffer arrays.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "eval/float_buffer.h"
#include "storage/lock_record.h"
#include "storage/subgame_ownership.h"

namespace skarvel::storage::testing {

// A deal of subgames as a test states it: local(node, turn) says which this process
// holds; each worker holds those too.
class TestOwnership final : public SubgameOwnership {
 public:
  explicit TestOwnership(std::function<bool(int32_t, int32_t)> local) : local_(std::move(local)) {}
  bool IsLocal(int32_t node, int32_t turn) const override { return local_(node, turn); }
  bool WorkerOwns(int32_t, int32_t node, int32_t turn) const override { return local_(node, turn); }

 private:
  std::function<bool(int32_t, int32_t)> local_;
};

// An array of FloatBuffers that releases its buffers.
class Buffers {
 public:
  explicit Buffers(int count) : buffers_(count) {}
  ~Buffers() {
    for (auto& buffer : buffers_) buffer.Release();
  }
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;

  eval::FloatBuffer* data() { return buffers_.data(); }
  eval::FloatBuffer& operator[](int k) { return buffers_[k]; }
  // Buffer k holds values.
  void Set(int k, const std::vector<float>& values) {
    buffers_[k].Resize(static_cast<int32_t>(values.size()), false);
    for (size_t h = 0; h < values.size(); ++h) buffers_[k].data[h] = values[h];
  }
  // Buffer k stands for count zeros (no data).
  void SetEmpty(int k, int32_t count) {
    buffers_[k].Release();
    buffers_[k].count = count;
  }
  std::vector<float> Values(int k) const {
    return std::vector<float>(buffers_[k].data, buffers_[k].data + buffers_[k].count);
  }

 private:
  std::vector<eval::FloatBuffer> buffers_;
};

// Locks one hand of a board of n hands in the record (the combination lock mask),
// with `flags` set on top of the combination-locked bit.
inline void LockHand(ComboLockRecord& record, int32_t n, int32_t hand, uint32_t flags = 0) {
  record.flags = kComboLocked | flags;
  record.hand_count = n;
  record.mask = std::make_unique<uint8_t[]>(n);
  record.mask[hand] = 1;
}

}  // namespace skarvel::storage::testing
