// Per-hand sum scratch of the 16-bit river storages: on the stack for the at most 1081 hands of
// a river board, on the heap beyond that. Starts zeroed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace skarvel::storage {

template <class T>
class SumScratch {
 public:
  explicit SumScratch(int32_t n) {
    const int32_t count = std::max(n, 0);
    if (count > kStackEntries) heap_.resize(count);
    data_ = count > kStackEntries ? heap_.data() : stack_;
    std::fill(data_, data_ + count, T{0});
  }
  SumScratch(const SumScratch&) = delete;
  SumScratch& operator=(const SumScratch&) = delete;

  T* data() { return data_; }

 private:
  static constexpr int32_t kStackEntries = 1082;
  T stack_[kStackEntries];
  std::vector<T> heap_;
  T* data_;
};

}  // namespace skarvel::storage
