/*
 * Produces the per-hand action probabilities that a traversal reads from a node's regret and
 * average storages. The storages do the normalising and take an ActionDefaults array for hands
 * they have no strategy for. The average strategy relies on this: it passes zeros, so that such
 * hands show up as a zero sum and can be filled from the current strategy.
 */
#include "engine/traverse/node_strategy.h"

#include <algorithm>

#include "eval/simd/lanes.h"
#include "storage/storage_interface.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::engine {

ActionDefaults::ActionDefaults(int n, Kind kind) : values_(n > kInline ? new float[n] : inline_) {
  if (n <= 0) return;
  switch (kind) {
    case kSolver: {
      // Three actions get 0.9, 0.05 and 0.05. With one action the loop below does not run, so n -
      // 1 is never a zero divisor.
      const double first = std::max(1.0 / n, 0.9);
      values_[0] = n == 1 ? 1.0f : static_cast<float>(first);
      for (int a = 1; a < n; ++a) values_[a] = static_cast<float>((1.0 - first) / (n - 1));
      break;
    }
    case kUniform:
      for (int a = 0; a < n; ++a) values_[a] = static_cast<float>(1.0 / n);
      break;
    case kZero:
      std::fill(values_, values_ + n, 0.0f);
      break;
  }
}

ActionDefaults::~ActionDefaults() {
  // Only arrays longer than kInline came from new[]; the inline one belongs to the object.
  if (values_ != inline_) delete[] values_;
}

bool NodeCurrentStrategy(const GameNode& node, ActionBuffers& out, int32_t turn, int32_t river,
                         const FloatBuffer* reach, const float* defaults) {
  if (reach != nullptr) return node.regret_storage->GetStrategyFused(out.data(), reach, turn, river, defaults);
  node.regret_storage->GetStrategy(out.data(), turn, river, defaults);
  return true;
}

void ApplyReachToStrategy(FloatBuffer& strategy, const FloatBuffer& reach) {
  if (!reach.HasData()) {
    strategy.Release();
    // The count is set after the release so that the empty buffer still stands for zeros of the
    // reach's length.
    strategy.count = reach.count;
    return;
  }
  if (!strategy.HasData()) return;
  const int n = std::min(strategy.count, reach.count);
  float* s = strategy.data;
  const float* r = reach.data;
  constexpr int P = SKARVEL_AVX512 ? 16 : 8;
  using Vec = eval::simd::Vec<P>;
  Vec any = eval::simd::Zero<P>();
  int i = 0;
  for (; i + P <= n; i += P) {
    const Vec product = eval::simd::LoadU<P>(s + i) * eval::simd::LoadU<P>(r + i);
    eval::simd::StoreU<P>(s + i, product);
    // Keeps the largest product per lane, so one test after the loop tells whether any vector
    // product was positive.
    any = any > product ? any : product;
  }
  bool positive = eval::simd::AnyPositive<P>(any);
  for (; i < n; ++i) {
    s[i] *= r[i];
    positive |= s[i] > 0.0f;
  }
  if (!positive) strategy.Release();
}

namespace {

// No hand of any output falls where ReplaceWhereZero would replace it.
bool EveryHandHasSums(const FloatBuffer& sums, ActionBuffers& out, int n) {
  if (sums.data == nullptr) return false;
  for (int a = 0; a < n; ++a)
    if (out[a].count > sums.count) return false;
  bool zero = false;
  for (int32_t i = 0; i < sums.count; ++i) zero |= sums.data[i] == 0.0f;
  return !zero;
}

}  // namespace

void NodeAverageStrategy(const GameNode& node, int32_t turn, int32_t river, ActionBuffers& out) {
  const int n = node.ActionCount();
  const ActionDefaults zero(n, ActionDefaults::kZero);
  node.average_storage->GetStrategy(out.data(), turn, river, zero.data());
  FloatBuffer sums;
  // Each output holds probabilities here, so a hand's total is about 1 with stored sums and
  // exactly 0 without.
  sums.CopyFrom(out[0]);
  for (int a = 1; a < n; ++a) sums.Add(out[a]);
  // Hands without strategy sums take the current strategy; when every hand has sums
  // (the usual case once averaging has run a while) it is not needed at all.
  if (EveryHandHasSums(sums, out, n)) return;
  const ActionDefaults uniform(n, ActionDefaults::kUniform);
  ActionBuffers current(n);
  node.regret_storage->GetStrategy(current.data(), turn, river, uniform.data());
  for (int a = 0; a < n; ++a) eval::ReplaceWhereZero(out[a], current[a], sums);
}

}  // namespace skarvel::engine
