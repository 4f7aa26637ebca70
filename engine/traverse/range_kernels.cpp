/*
 * Does the per-hand arithmetic that moves reaches down to a river card and values back up to the
 * turn. RestrictReach gathers a turn vector into the river's hand list, and the AddExpanded
 * functions scatter river vectors back through the copy maps. The elementwise kernels work in
 * place, most in SIMD blocks with a scalar tail, and need no aligned data.
 */
#include "engine/traverse/range_kernels.h"

#include <algorithm>
#include <cstring>

#include "cards/card_mask.h"
#include "eval/simd/lanes.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::engine {

namespace {

namespace simd = eval::simd;
constexpr int P = SKARVEL_AVX512 ? 16 : 8;
using Vec = simd::Vec<P>;

// target[i] = target[i] * x for i < n.
void ScaleRaw(float* target, float x, int n) {
  const Vec factor = simd::Splat<P>(x);
  // With P = 8 and n = 19, two blocks cover 0 to 15 and the scalar loop takes 16 to 18. The other
  // vector loops split their range the same way.
  int i = 0;
  for (; i + P <= n; i += P) simd::StoreU<P>(target + i, simd::LoadU<P>(target + i) * factor);
  for (; i < n; ++i) target[i] *= x;
}

}  // namespace

void AccumulateSplitReach(SplitCardState& state, int player, const FloatBuffer& reach, double weight) {
  if (state.no_accumulate) return;
  FloatBuffer& slot = state.reach[player];
  if (!slot.HasData()) {
    // The slot is allocated even when this reach has no data, so after the first call it holds
    // real zeros and AddScaled can write to it.
    slot.count = reach.count;
    slot.EnsureAllocated(true);
  }
  if (reach.HasData()) AddScaled(slot, reach, static_cast<float>(weight));
}

void ScaleValues(FloatBuffer& buffer, float x) {
  if (buffer.HasData()) ScaleRaw(buffer.data, x, buffer.count);
}

void AddScaled(FloatBuffer& target, const FloatBuffer& source, float x) {
  // The shorter count bounds the loop, so target entries past the end of the source keep their
  // value.
  const int n = std::min(target.count, source.count);
  float* t = target.data;
  const float* s = source.data;
  const Vec factor = simd::Splat<P>(x);
  int i = 0;
  for (; i + P <= n; i += P) simd::StoreU<P>(t + i, simd::LoadU<P>(t + i) + factor * simd::LoadU<P>(s + i));
  for (; i < n; ++i) t[i] = t[i] + x * s[i];
}

void ScaleSigned(FloatBuffer& buffer, float up, float down) {
  if (!buffer.HasData()) return;
  float* v = buffer.data;
  // With up 0.5 and down 0.25, the values 6 and -4 become 3 and -1.
  for (int i = 0; i < buffer.count; ++i) v[i] *= v[i] < 0.0f ? down : up;
}

void ScalePositive(FloatBuffer& buffer, float x) {
  if (!buffer.HasData()) return;
  float* v = buffer.data;
  for (int i = 0; i < buffer.count; ++i)
    if (v[i] > 0.0f) v[i] *= x;
}

void MultiplyInPlace(FloatBuffer& target, const FloatBuffer& other) {
  if (!target.HasData()) return;
  if (!other.HasData()) {
    const int n = other.count;
    target.Release();
    // Set after the release, so the product with an all-zero factor remains a vector of known
    // length.
    target.count = n;
    return;
  }
  const int n = std::min(target.count, other.count);
  float* t = target.data;
  const float* o = other.data;
  int i = 0;
  for (; i + P <= n; i += P) simd::StoreU<P>(t + i, simd::LoadU<P>(t + i) * simd::LoadU<P>(o + i));
  for (; i < n; ++i) t[i] *= o[i];
}

void FusedMultiplyAddRaw(float* target, const float* a, const float* b, int n) {
  int i = 0;
  for (; i + P <= n; i += P)
    simd::StoreU<P>(target + i, simd::LoadU<P>(b + i) * simd::LoadU<P>(a + i) + simd::LoadU<P>(target + i));
  for (; i < n; ++i) target[i] = b[i] * a[i] + target[i];
}

void AddProduct(FloatBuffer& target, const FloatBuffer& a, const FloatBuffer& b) {
  // A missing factor means a zero product, so the target is left as it is and not even allocated.
  if (!a.HasData() || !b.HasData()) return;
  target.EnsureAllocated(true);
  FusedMultiplyAddRaw(target.data, a.data, b.data, std::min({target.count, a.count, b.count}));
}

void ScatterAddWeighted(float* target, const FloatBuffer& source, const std::int16_t* map, double x) {
  if (!source.HasData()) return;
  const float* s = source.data;
  const int n = source.count;
  if (x == 1.0) {
    // Runs hand by hand because the map's slots need not be adjacent; a slot named twice receives
    // both additions.
    for (int j = 0; j < n; ++j) target[map[j]] += s[j];
    return;
  }
  for (int j = 0; j < n; ++j) {
    float& t = target[map[j]];
    t = static_cast<float>(x * static_cast<double>(s[j]) + static_cast<double>(t));
  }
}

void ScatterAdd3(float* const* targets, const FloatBuffer* const* sources, const std::int16_t* map) {
  // Source 0 sets the length for all three, so the others must be at least as long, and the map
  // must cover it too.
  const int n = sources[0]->count;
  if (n < 1) return;
  float *t0 = targets[0], *t1 = targets[1], *t2 = targets[2];
  const float *s0 = sources[0]->data, *s1 = sources[1]->data, *s2 = sources[2]->data;
  for (int j = 0; j < n; ++j) {
    t0[map[j]] += s0[j];
    t1[map[j]] += s1[j];
  }
  for (int j = 0; j < n; ++j) t2[map[j]] += s2[j];
}

void ScatterAdd2(float* const* targets, const FloatBuffer* const* sources, const std::int16_t* map) {
  const int n = sources[0]->count;
  float *t0 = targets[0], *t1 = targets[1];
  const float *s0 = sources[0]->data, *s1 = sources[1]->data;
  for (int j = 0; j < n; ++j) t0[map[j]] += s0[j];
  for (int j = 0; j < n; ++j) t1[map[j]] += s1[j];
}

double CopyWeight(const std::vector<double>& copy_deck_weights, int copy, double normaliser, double x) {
  // An empty weight list means plain weight x. Otherwise x = 1, a copy weight of 0.5 and a
  // normaliser of 2 give 1.0; the list then needs an entry for every copy map.
  if (copy_deck_weights.empty()) return x;
  return x * copy_deck_weights[copy] * normaliser;
}

void AddExpanded(const cards::RiverTables& river, float* target, const FloatBuffer& source, double x) {
  if (!source.HasData()) return;
  for (int j = 0; j < static_cast<int>(river.copy_maps.size()); ++j)
    ScatterAddWeighted(target, source, river.copy_maps[j].data(),
                       CopyWeight(river.copy_deck_weights, j, river.deck_normaliser, x));
}

void AddExpandedMany(const cards::RiverTables& river, float* const* targets, const FloatBuffer* const* sources,
                     int n) {
  const int copies = static_cast<int>(river.copy_maps.size());
  int k = 0;
  // The grouped scatters add with an implied weight of 1, so a river with deck weights skips both
  // loops and takes every pair singly. Without deck weights, 7 pairs go as 3, 3 and 1, and 8 as 3,
  // 3 and 2.
  if (river.copy_deck_weights.empty()) {
    for (; n - k >= 3; k += 3)
      for (int j = 0; j < copies; ++j) ScatterAdd3(targets + k, sources + k, river.copy_maps[j].data());
    for (; n - k >= 2; k += 2)
      for (int j = 0; j < copies; ++j) ScatterAdd2(targets + k, sources + k, river.copy_maps[j].data());
  }
  for (; k < n; ++k) AddExpanded(river, targets[k], *sources[k], 1.0);
}

void RestrictReach(const cards::RiverTables& river, FloatBuffer& out, const FloatBuffer& in) {
  const int count = static_cast<int>(river.hands.size());
  if (!in.HasData()) {
    out.Release();
    out.count = count;
    return;
  }
  out.Resize(count, true);
  // River hand j takes the turn entry at map[j]. Only the first copy's map is read, whereas
  // AddExpanded writes through all of them, so the record must have at least one.
  out.Gather(in, river.copy_maps[0].data());
}

}  // namespace skarvel::engine
