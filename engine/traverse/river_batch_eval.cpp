/*
 * Turns the reaches gathered in a thread's river batch into the traverser's values, one kernel
 * call for several terminals. Entry positions are sorted into showdowns and folds, each list is
 * cut into batches no wider than the settings allow, and the kernels work in place on the reach
 * buffers, which then move to the outputs. Outputs keep the positions of their entries, so
 * evaluating by kind does not disturb the order in which they are read back.
 */
#include "engine/traverse/river_batch_eval.h"

#include <algorithm>
#include <vector>

#include "engine/rake.h"
#include "engine/settings.h"
#include "eval/batch_eval.h"
#include "eval/kernel_args.h"
#include "eval/perf_counters.h"

namespace skarvel::engine {

namespace {

// Entry positions of one kind: a fixed array for ordinary batches, the heap beyond.
class IndexList {
 public:
  void Add(int index) {
    if (size_ < kInline)
      inline_[size_] = index;
    else {
      // The 257th entry copies the first 256 to the heap, so from then on spill_ holds the whole
      // list and the index operator needs to test only the size.
      if (size_ == kInline) spill_.assign(inline_, inline_ + kInline);
      spill_.push_back(index);
    }
    ++size_;
  }
  int size() const { return size_; }
  int operator[](int k) const { return size_ <= kInline ? inline_[k] : spill_[k]; }

 private:
  static constexpr int kInline = 256;
  int inline_[kInline];
  int size_ = 0;
  std::vector<int> spill_;
};

// The lower bound of 1 also keeps the batch loop advancing when the SIMD level is 0.
int ClampWidth(int width) { return std::clamp(width, 1, eval::kMaxBatchWidth); }

// Cuts the list into batches of `width` (the last one shorter) and evaluates each.
template <typename Evaluate>
void EvaluateInBatches(RiverBatch& batch, const IndexList& list, int width, Evaluate evaluate) {
  float* lanes[eval::kMaxKernelWidth];
  float pots[eval::kMaxKernelWidth];
  float rakes[eval::kMaxKernelWidth];
  const bool rake = RakeOn();
  for (int first = 0; first < list.size(); first += width) {
    // With width 8, a list of 20 entries gives batches of 8, 8 and 4.
    const int w = std::min(width, list.size() - first);
    for (int k = 0; k < w; ++k) {
      const int entry = list[first + k];
      lanes[k] = batch.reach_store[entry].data;
      pots[k] = static_cast<float>(batch.entries[entry].payoff);
      rakes[k] = rake ? RakeFraction(pots[k]) : 0.0f;
    }
    // Positions are added in ascending order, so the first and last bound the batch's entries;
    // those of the other kind may lie between them.
    evaluate(w, lanes, pots, rake ? rakes : nullptr, list[first], list[first + w - 1]);
    for (int k = 0; k < w; ++k) {
      const int entry = list[first + k];
      batch.outputs[entry] = std::move(batch.reach_store[entry]);
    }
  }
}

}  // namespace

int ShowdownBatchWidth() {
  int width = EffectiveSimdLevel();
  if (RakeOn()) width = std::min(width, 4);
  return ClampWidth(width);
}

int FoldBatchWidth() { return ClampWidth(EffectiveSimdLevel()); }

float RakeFraction(float payoff) {
  if (!RakeOn()) return 0.0f;
  const float cap = RakeCap(), rate = RakeRate();
  if (!(cap > 0.0f) || !(payoff > 0.0f)) return 0.0f;
  const float pot = 2.0f * payoff;
  // With payoff 50, rate 0.05 and cap 3, the pot is 100 and 5 exceeds the cap, so the fraction is
  // 3 / 100 = 0.03.
  return cap < pot * rate ? cap / pot : rate;
}

void EvaluateRiverBatch(RiverBatch& batch, const cards::RiverTables& river) {
  const int entries = static_cast<int>(batch.entries.size());
  if (static_cast<int>(batch.outputs.size()) < entries) batch.outputs.resize(entries);

  IndexList showdowns, folds;
  for (int k = 0; k < entries; ++k) {
    FloatBuffer& reach = batch.reach_store[k];
    // Such an entry never reaches a kernel; its output keeps the count, so its length is still
    // known.
    if (!reach.HasData()) {
      batch.outputs[k].Release();
      batch.outputs[k].count = reach.count;
      continue;
    }
    (batch.entries[k].kind == kShowdownNode ? showdowns : folds).Add(k);
  }

  const int hand_count = static_cast<int>(river.hands.size());
  const auto* card_offsets = reinterpret_cast<const uint8_t*>(river.card_offsets.data());
  if (showdowns.size() > 0) {
    eval::CountEvalBatch(eval::kKindShowdown, showdowns.size());
    EvaluateInBatches(batch, showdowns, ShowdownBatchWidth(),
                      [&](int w, float** lanes, const float* pots, const float* rakes, int first, int last) {
                        // The header's masks are rebuilt for each batch, since its entries may
                        // come from subtrees with different reaches.
                        MergeRunMasks(batch, first, last);
                        eval::EvaluateShowdownBatch(w, lanes, hand_count, river.run_lengths.data(), card_offsets,
                                                    pots, rakes, batch.header.masks);
                      });
  }
  if (folds.size() > 0) {
    eval::CountEvalBatch(eval::kKindFold, folds.size());
    EvaluateInBatches(batch, folds, FoldBatchWidth(),
                      [&](int w, float** lanes, const float* pots, const float* rakes, int, int) {
                        eval::EvaluateFoldBatch(w, lanes, hand_count, card_offsets, pots, rakes);
                      });
  }
  batch.reach_store.clear();
}

}  // namespace skarvel::engine
