// The batch dispatchers: widths of this program, slicing of wider batches, exact
// stake and rake reads, the alt1 flag and the per-width counters.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wpsabi"

#include <memory>
#include <random>
#include <vector>

#include "eval/batch_eval.h"
#include "eval/perf_counters.h"
#include "isa/eval/synthetic_river.h"

namespace skarvel::eval {
namespace {

using namespace testing;
using Lanes = std::vector<std::vector<float>>;

// The pointers address the storage of the inner vectors, so an evaluator that writes through them
// changes `lanes` itself. They hold only until an inner vector is resized, reassigned or
// destroyed.
std::vector<float*> Pointers(Lanes& lanes) {
  std::vector<float*> pointers;
  for (auto& lane : lanes) pointers.push_back(lane.data());
  return pointers;
}

// Stakes or rakes in an array of exactly `count` floats, so that a read past them is
// caught by the address sanitizer.
std::unique_ptr<float[]> Exactly(int count, float first, float step) {
  // The block ends right after the last value, with no spare capacity as a vector might have. A
  // count of 3 with first 1.0 and step 0.5 gives 1.0, 1.5 and 2.0.
  std::unique_ptr<float[]> values(new float[count]);
  for (int k = 0; k < count; ++k) values[k] = first + step * k;
  return values;
}

// Counting stays on for one scope, also when a fatal assertion returns early. The destructor
// switches it off instead of restoring the state it found, so an inner guard would end the
// counting of an outer one.
struct CountingOn {
  CountingOn() { SetPerfCounting(true); }
  ~CountingOn() { SetPerfCounting(false); }
};

TEST(BatchDispatch, EveryWidthReadsExactlyItsStakesAndMatchesWidthOneCalls) {
  std::mt19937 rng(41);
  // 1081 is 47 * 46 / 2, the number of two-card hands left once five board cards are gone.
  const SyntheticRiver river = RandomRiver(rng, 1081);
  // Widths past this program's kernels are evaluated in slices.
  for (int width = 1; width <= kMaxBatchWidth + 5; ++width) {
    const Lanes reach = RandomReach(rng, width, river.hand_count, 0.5);
    // The masks come from the reach of all lanes together and are reused for the single-lane calls
    // below, so both sides of the comparison count the same hands.
    const std::vector<std::uint16_t> masks = ContractMasks(river, reach, false);
    const auto pots = Exactly(width, 1.0f, 0.5f);
    const auto rakes = Exactly(width, 0.01f, 0.002f);
    for (bool rake : {false, true}) {
      for (bool showdown : {true, false}) {
        // The evaluators overwrite reach with payoffs in place, so each of the four combinations
        // starts from a fresh copy.
        Lanes batch = reach;
        std::vector<float*> pointers = Pointers(batch);
        if (showdown)
          EvaluateShowdownBatch(width, pointers.data(), river.hand_count, river.run_lengths.data(),
                                river.offsets.data(), pots.get(), rake ? rakes.get() : nullptr, masks.data());
        else
          EvaluateFoldBatch(width, pointers.data(), river.hand_count, river.offsets.data(), pots.get(),
                            rake ? rakes.get() : nullptr);
        // Each lane is evaluated again alone, with the address of its own stake and rake. For the
        // last lane one float remains in the array, so a longer read would run past its end.
        for (int k = 0; k < width; ++k) {
          Lanes single = {reach[k]};
          float* lane = single[0].data();
          if (showdown)
            EvaluateShowdownBatch(1, &lane, river.hand_count, river.run_lengths.data(), river.offsets.data(),
                                  &pots[k], rake ? &rakes[k] : nullptr, masks.data());
          else
            EvaluateFoldBatch(1, &lane, river.hand_count, river.offsets.data(), &pots[k], rake ? &rakes[k] : nullptr);
          for (int h = 0; h < river.hand_count; ++h)
            ASSERT_NEAR(batch[k][h], single[0][h], 1e-5f * (1 + std::fabs(single[0][h])))
                << (showdown ? "showdown" : "fold") << " width " << width << " lane " << k;
        }
      }
    }
  }
}

// A hand count of zero, a lane count of zero and a negative lane count must each return before any
// lane is written. The other arguments stay valid, so the counts alone decide the outcome.
TEST(BatchDispatch, NoHandsOrNoLanesChangeNothing) {
  Lanes lanes(3, std::vector<float>(4, 0.5f));
  std::vector<float*> pointers = Pointers(lanes);
  const std::int16_t runs[] = {4};
  // Two byte offsets per hand, each four times the card number: these are the cards 0 to 7 for the
  // four hands.
  const std::uint8_t offsets[] = {0, 4, 8, 12, 16, 20, 24, 28};
  const float pots[3] = {1, 1, 1};
  // Four set bits, one for each hand of the single run of length 4.
  const std::uint16_t masks[] = {0xF};
  EvaluateShowdownBatch(3, pointers.data(), 0, runs, offsets, pots, nullptr, masks);
  EvaluateFoldBatch(3, pointers.data(), 0, offsets, pots, nullptr);
  EvaluateShowdownBatch(0, pointers.data(), 4, runs, offsets, pots, nullptr, masks);
  EvaluateFoldBatch(-2, pointers.data(), 4, offsets, pots, nullptr);
  for (const auto& lane : lanes)
    for (float x : lane) EXPECT_EQ(x, 0.5f);
}

TEST(BatchDispatch, AlternativeKernelFlagGivesTheSamePayoffs) {
  std::mt19937 rng(42);
  const SyntheticRiver river = RandomRiver(rng, 800);
  const Lanes reach = RandomReach(rng, 1, river.hand_count, 0.8);
  const std::vector<std::uint16_t> masks = ContractMasks(river, reach, true);
  Lanes plain = reach, alt = reach;
  // The evaluator takes an array of lane pointers; with one lane, the address of this variable
  // serves as that array.
  float* lane = plain[0].data();
  const float pot = 2.0f;
  EvaluateShowdownBatch(1, &lane, river.hand_count, river.run_lengths.data(), river.offsets.data(), &pot, nullptr,
                        masks.data());
  // The flag outlives this test, so it is set for one call and cleared before the assertions,
  // which could otherwise return early and leave it on for later tests.
  SetEvalFlagBit(kEvalFlagAlt1, true);
  lane = alt[0].data();
  EvaluateShowdownBatch(1, &lane, river.hand_count, river.run_lengths.data(), river.offsets.data(), &pot, nullptr,
                        masks.data());
  SetEvalFlagBit(kEvalFlagAlt1, false);
  // The bound scales with the pot of 2 times the whole reach, because rounding errors in the sums
  // grow with the size of what is added.
  double total = 0;
  for (float x : reach[0]) total += 2 * x;
  for (int h = 0; h < river.hand_count; ++h) ASSERT_NEAR(alt[0][h], plain[0][h], Tolerance(total)) << h;
}

TEST(BatchDispatch, CountsWidthTimesHandsPerKernelWidthOfThisProgram) {
  std::mt19937 rng(43);
  const SyntheticRiver river = RandomRiver(rng, 1000);
  const Lanes reach = RandomReach(rng, 20, river.hand_count, 0.3);
  const std::vector<std::uint16_t> masks = ContractMasks(river, reach, false);
  const std::vector<float> pots(20, 1.0f);
  // The counters accumulate over the whole run of the program, so the test compares differences
  // between snapshots, not absolute values.
  const PerfSnapshot before = TakePerfSnapshot();
  {
    // The inner scope ends the counting before the second snapshot is taken.
    CountingOn counting;
    Lanes lanes = reach;
    std::vector<float*> pointers = Pointers(lanes);
    EvaluateShowdownBatch(4, pointers.data(), 1000, river.run_lengths.data(), river.offsets.data(), pots.data(),
                          nullptr, masks.data());
    EvaluateFoldBatch(20, pointers.data(), 1000, river.offsets.data(), pots.data(), nullptr);
  }
  const PerfSnapshot after = TakePerfSnapshot();
  // Index w - 1 belongs to width w: 4 lanes of 1000 hands add 4000 at index 3.
  EXPECT_EQ(after.showdown.iterations[3] - before.showdown.iterations[3], 4000u);
  // 20 lanes: slices of the widest kernel, then the rest.
  std::vector<std::uint64_t> fold_added(16);
  for (int w = 0; w < 16; ++w) fold_added[w] = after.fold.iterations[w] - before.fold.iterations[w];
  // With a batch limit of 8, the 20 lanes make two slices of 8, which add 16000 at width 8, and a
  // rest of 4, which adds 4000 at width 4. With a limit of 16 they make one slice of 16 and again
  // a rest of 4. Every other width must stay unchanged.
  for (int w = 1; w <= 16; ++w) {
    std::uint64_t want = 0;
    if (w == kMaxBatchWidth) want += 1000u * kMaxBatchWidth * (20 / kMaxBatchWidth);
    if (w == 20 % kMaxBatchWidth) want += 1000u * w;
    EXPECT_EQ(fold_added[w - 1], want) << "width " << w;
  }
  // Counting off: nothing is added.
  Lanes lanes = reach;
  std::vector<float*> pointers = Pointers(lanes);
  // Three lanes would count at index 2, so that is the entry compared with the earlier snapshot.
  EvaluateFoldBatch(3, pointers.data(), 1000, river.offsets.data(), pots.data(), nullptr);
  EXPECT_EQ(TakePerfSnapshot().fold.iterations[2], after.fold.iterations[2]);
}

}  // namespace
}  // namespace skarvel::eval
