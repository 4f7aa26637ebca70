// Helpers of the storage tests: per-hand buffers and buffer arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "eval/float_buffer.h"

namespace skarvel::storage::testing {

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

}  // namespace skarvel::storage::testing
