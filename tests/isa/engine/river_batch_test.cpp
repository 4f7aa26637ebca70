// The river batch: run masks, merged masks of several subtrees, and the batch
// evaluator against a direct double-precision sum over every pair of hands.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cards/board_tables.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_batch_eval.h"
#include "eval/kernel_args.h"
#include "eval/perf_counters.h"
#include "unit/cards/board_test_support.h"

namespace skarvel::engine {
namespace {

class RiverBatchTest : public cards::testing::BoardTest {
 protected:
  void SetUp() override {
    tables_ = cards::BoardTables(cards::ParseCards("Td 9d 6h"), cards::testing::Card("Qc"),
                                 cards::testing::Card("3s"), false);
    const std::vector<double> all = cards::testing::UniformRange();
    tables_.BuildHandLists(all.data(), all.data());
  }
  // The batch and the settings outlive a test, so what a test changed is put back here; otherwise
  // a later test could start with old mask records, a changed SIMD level or rake.
  void TearDown() override {
    simd_level = simd_;
    SetRakeParams(0, 0);
    eval::SetPerfCounting(false);
    RiverBatch& batch = ThreadRiverBatch();
    batch.mask_records.clear();
    ResetRiverBatch(batch, River(), nullptr, 0);
  }
  const cards::RiverTables& River() const { return tables_.turns[0].rivers[0]; }
  int Hands() const { return static_cast<int>(River().hands.size()); }

  // The traverser's value of hand h at a terminal, summed in double.
  double Expected(int kind, double payoff, const std::vector<float>& reach, int h, float rake) const {
    const cards::RiverTables& river = River();
    double weaker = 0, tied = 0, stronger = 0;
    for (int j = 0; j < Hands(); ++j) {
      // Hands are card bit masks; two that share a card cannot be held together. This also leaves
      // out h itself.
      if (river.hands[h] & river.hands[j]) continue;
      if (river.strengths[j] < river.strengths[h])
        weaker += reach[j];
      else if (river.strengths[j] == river.strengths[h])
        tied += reach[j];
      else
        stronger += reach[j];
    }
    // On a fold strengths do not matter, and only a win is raked: at a rake fraction of 0.05, a
    // payoff of 20 counts as 18 while -20 stays -20.
    if (kind == kFoldNode) {
      const double p = payoff > 0 ? payoff * (1 - 2.0 * rake) : payoff;
      return p * (weaker + tied + stronger);
    }
    // A win pays rake twice, a tie once, and a loss costs the full payoff. With payoff 10, rake
    // 0.05 and reaches of 3 weaker, 1 tied and 2 stronger, the value is 10 * (2.7 - 0.05 - 2) =
    // 6.5.
    return payoff * ((1 - 2.0 * rake) * weaker - rake * tied - stronger);
  }

  cards::BoardTables tables_;
  // Read when the fixture is constructed, before a test body can change the level.
  int simd_ = simd_level.load();
};

TEST_F(RiverBatchTest, RunMasksMarkHandsWithReach) {
  const cards::RiverTables& river = River();
  RunMaskRecord record;
  // Leftover bits show that a null reach clears the masks rather than leaving them alone.
  record.masks[0] = 0xffff;
  FillRunMasks(record, nullptr, river);
  EXPECT_EQ(record.run_count, static_cast<int32_t>(river.run_lengths.size()));
  for (int r = 0; r < record.run_count; ++r) EXPECT_EQ(record.masks[r], 0) << r;

  std::vector<float> reach(Hands(), 0.0f);
  const cards::ShortRunRecord& run = river.short_runs.at(0);
  reach[run.start + run.length - 1] = 0.5f;
  FillRunMasks(record, reach.data(), river);
  // In a short run each hand has its own bit by position: the last of three hands sets bit 2,
  // giving 4.
  EXPECT_EQ(record.masks[run.run_number], 1u << (run.length - 1));
  // A long run has one flag for the whole run, so its last hand gives 1 too. Reaches set for
  // earlier runs remain, so the zero check also shows that runs do not mark each other.
  for (const cards::LongRunRecord& long_run : river.long_runs) {
    EXPECT_EQ(record.masks[long_run.run_number], 0);
    reach[long_run.start + long_run.length - 1] = 1.0f;
    FillRunMasks(record, reach.data(), river);
    EXPECT_EQ(record.masks[long_run.run_number], 1);
  }
}

TEST_F(RiverBatchTest, MergedMasksAreTheUnionOfTheEntriesGroups) {
  RiverBatch& batch = ThreadRiverBatch();
  ResetRiverBatch(batch, River(), nullptr, 4);
  batch.mask_records.assign(6, RunMaskRecord{});
  for (int g = 0; g < 6; ++g) {
    batch.mask_records[g].run_count = 3;
    // Group g marks only bit g, so the merged mask tells exactly which groups went into it.
    batch.mask_records[g].masks[0] = static_cast<uint16_t>(1 << g);
  }
  for (int group : {2, 2, 5, 2}) batch.entries.push_back({1.0, group, kShowdownNode});
  // Both bounds are inclusive: entries 0 to 3 hold groups 2, 2, 5 and 2, which merge to bits 2 and
  // 5.
  MergeRunMasks(batch, 0, 3);
  EXPECT_EQ(batch.header.run_count, 3);
  EXPECT_EQ(batch.header.masks[0], (1 << 2) | (1 << 5));
  // Entry 2 alone is group 5. Bit 2 from the merge before must be gone, so the header is rebuilt
  // each time and not added to.
  MergeRunMasks(batch, 2, 2);
  EXPECT_EQ(batch.header.masks[0], 1 << 5);
}

TEST_F(RiverBatchTest, EvaluatesEveryTerminalInLaneBatches) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  for (const bool rake : {false, true}) {
    for (const int simd : {1, 5, 12, 16}) {
      SCOPED_TRACE(::testing::Message() << "rake " << rake << ", simd " << simd);
      simd_level = simd;
      SetRakeParams(rake ? 0.05 : 0, rake ? 3 : 0);
      RiverBatch& batch = ThreadRiverBatch();
      batch.mask_records.clear();
      std::vector<float> all(Hands(), 1.0f);
      // All entries share this one mask group, so its reach covers every hand; a hand missing from
      // the masks could be skipped although an entry has reach for it.
      FloatBuffer mask_reach(Hands());
      mask_reach.EnsureAllocated(false);
      std::copy(all.begin(), all.end(), mask_reach.data);
      ResetRiverBatch(batch, River(), &mask_reach, 50);

      // 37 showdowns, then 13 folds (the odd ones lost by the traverser), two of
      // the folds without reach.
      std::vector<std::vector<float>> reaches;
      for (int k = 0; k < 50; ++k) {
        const int kind = k < 37 ? kShowdownNode : kFoldNode;
        const double payoff = kind == kFoldNode && k % 2 == 1 ? -20.0 - k : 10.0 + k;
        batch.entries.push_back({payoff, 0, kind});
        std::vector<float> reach(Hands(), 0.0f);
        FloatBuffer buffer(Hands());
        if (k != 40 && k != 45) {
          for (float& r : reach) r = weight(rng) < 0.3f ? 0.0f : weight(rng);
          buffer.EnsureAllocated(false);
          std::copy(reach.begin(), reach.end(), buffer.data);
        }
        // Reaches and entries pair up by index, so each entry needs its buffer pushed, even one
        // without data.
        batch.reach_store.push_back(std::move(buffer));
        reaches.push_back(reach);
      }
      eval::SetPerfCounting(true);
      // The counters are compared as differences, so counts from earlier rounds do not matter.
      const eval::PerfSnapshot before = eval::TakePerfSnapshot();
      EvaluateRiverBatch(batch, River());
      const eval::PerfSnapshot after = eval::TakePerfSnapshot();
      eval::SetPerfCounting(false);

      EXPECT_TRUE(batch.reach_store.empty());
      ASSERT_EQ(batch.outputs.size(), 50u);
      for (int k = 0; k < 50; ++k) {
        const BatchEntry& entry = batch.entries[k];
        const FloatBuffer& out = batch.outputs[k];
        if (k == 40 || k == 45) {
          EXPECT_FALSE(out.HasData()) << k;
          EXPECT_EQ(out.count, Hands());
          continue;
        }
        const float r = RakeFraction(static_cast<float>(entry.payoff));
        double total = 0;
        for (float x : reaches[k]) total += x;
        // The error of a float sum grows with its terms, so the tolerance follows payoff and total
        // reach: payoff 10 and total 300 allow 0.03.
        const double tolerance = 1e-5 * std::fabs(entry.payoff) * total;
        for (int h = 0; h < Hands(); ++h)
          ASSERT_NEAR(out.data[h], Expected(entry.kind, entry.payoff, reaches[k], h, r), tolerance) << k << " " << h;
      }
      // Full batches of the top width and one shorter batch of the rest, per kind:
      // 37 showdowns at width 16 are 16, 16 and 5; with rake showdowns are 4 wide.
      auto expect_widths = [&](const eval::WidthCounts& b, const eval::WidthCounts& a, int n, int top) {
        // Indexed by width itself, hence the extra slot, while the counters start at width 1 in
        // slot 0. They count one iteration per hand and lane, so dividing by the hands leaves
        // lanes: 37 at width 12 are 36 lanes at 12 and one at 1.
        std::vector<uint64_t> lanes(eval::kPerfWidths + 1, 0);
        lanes[top] += static_cast<uint64_t>(n / top * top);
        if (n % top) lanes[n % top] += static_cast<uint64_t>(n % top);
        for (int w = 1; w <= eval::kPerfWidths; ++w)
          EXPECT_EQ((a.iterations[w - 1] - b.iterations[w - 1]) / Hands(), lanes[w]) << "width " << w;
      };
      const int top = std::min(simd, eval::kMaxBatchWidth);
      expect_widths(before.showdown, after.showdown, 37, rake ? std::min(top, 4) : top);
      // Eleven, not thirteen: the two folds without reach must not take up lanes.
      expect_widths(before.fold, after.fold, 11, top);
    }
  }
}

}  // namespace
}  // namespace skarvel::engine
