// The batched showdown and fold kernels at every width 1..16 against a direct
// double-precision sum over hand pairs. Widths above this program's batch limit run
// the portable instantiation of the same templates (never reachable from the AVX2
// program's dispatchers).
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wpsabi"

#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "eval/batch_eval.h"
#include "eval/fold_kernel.h"
#include "eval/showdown_kernel.h"
#include "isa/eval/synthetic_river.h"

namespace skarvel::eval {
namespace {

using namespace testing;
using Lanes = std::vector<std::vector<float>>;

// The kernels write payoffs through these pointers into `lanes`, which must keep its storage for
// as long as they are used.
std::vector<float*> Pointers(Lanes& lanes) {
  std::vector<float*> pointers;
  for (auto& lane : lanes) pointers.push_back(lane.data());
  return pointers;
}

// The kernels of width N on the lanes. Widths this program batches run the library's
// own instantiations (through the per-width wrappers, which only pack the arguments);
// wider ones, which only the tests reach, are instantiated here.
template <int N>
void ShowdownAtWidth(const SyntheticRiver& river, Lanes& lanes, const std::vector<float>& pots,
                     const std::vector<float>* rakes, const std::vector<std::uint16_t>& masks) {
  std::vector<float*> pointers = Pointers(lanes);
  // The choice is made at compile time. In a template the branch not taken is not instantiated, so
  // widths above the limit do not ask for a library wrapper of that width.
  if constexpr (N <= kMaxBatchWidth) {
    ShowdownBatchW<N>(pointers.data(), river.hand_count, river.run_lengths.data(), river.offsets.data(), pots.data(),
                      rakes != nullptr ? rakes->data() : nullptr, masks.data());
  } else {
    // Here the test packs the arguments itself: stakes and rakes are copied by value into the
    // struct, while lanes, runs, offsets and masks are passed as pointers that must outlive the
    // kernel call.
    KernelBatchArgs<N> args;
    for (int k = 0; k < N; ++k) {
      args.pot[k] = pots[k];
      args.rake[k] = rakes != nullptr ? (*rakes)[k] : 0.0f;
    }
    args.lanes = pointers.data();
    args.run_lengths = river.run_lengths.data();
    args.card_offsets = river.offsets.data();
    args.run_masks = masks.data();
    args.hand_count = river.hand_count;
    // The pointer selects the kernel, not the values behind it: a vector of zero rakes still runs
    // the rake kernel, which ZeroRakesGiveThePayoffsWithoutRake relies on.
    if (rakes != nullptr)
      ShowdownKernelRakeW<N>(&args);
    else
      ShowdownKernelW<N>(&args);
  }
}

// The fold counterpart of ShowdownAtWidth. Folding does not compare hand strength, so it takes
// neither run lengths nor masks, and this helper runs it without rake.
template <int N>
void FoldAtWidth(const SyntheticRiver& river, Lanes& lanes, const std::vector<float>& pots) {
  std::vector<float*> pointers = Pointers(lanes);
  if constexpr (N <= kMaxBatchWidth) {
    FoldBatchW<N>(pointers.data(), river.hand_count, river.offsets.data(), pots.data(), nullptr);
  } else {
    KernelBatchArgs<N> args;
    for (int k = 0; k < N; ++k) args.pot[k] = pots[k];
    args.lanes = pointers.data();
    // Runs and masks are set to null because the fold runner has none to give.
    args.run_lengths = nullptr;
    args.card_offsets = river.offsets.data();
    args.run_masks = nullptr;
    args.hand_count = river.hand_count;
    FoldKernelW<N>(&args);
  }
}

using ShowdownRunner = void (*)(const SyntheticRiver&, Lanes&, const std::vector<float>&, const std::vector<float>*,
                                const std::vector<std::uint16_t>&);
using FoldRunner = void (*)(const SyntheticRiver&, Lanes&, const std::vector<float>&);

template <std::size_t... I>
constexpr std::array<ShowdownRunner, sizeof...(I)> ShowdownRunners(std::index_sequence<I...>) {
  return {&ShowdownAtWidth<int(I) + 1>...};
}
template <std::size_t... I>
constexpr std::array<FoldRunner, sizeof...(I)> FoldRunners(std::index_sequence<I...>) {
  return {&FoldAtWidth<int(I) + 1>...};
}
// The tables turn a width known at run time into a template argument. Taking the addresses also
// instantiates every width up to kMaxKernelWidth, so a width that does not compile breaks the
// build of this test.
constexpr auto kShowdownRunners = ShowdownRunners(std::make_index_sequence<kMaxKernelWidth>());
constexpr auto kFoldRunners = FoldRunners(std::make_index_sequence<kMaxKernelWidth>());

// The width-n kernel (n = 1..16) on lanes.size() >= n lanes; n pots and rakes are read.
void RunShowdown(int n, const SyntheticRiver& river, Lanes& lanes, const std::vector<float>& pots,
                 const std::vector<float>* rakes, const std::vector<std::uint16_t>& masks) {
  // Width n sits at index n - 1. The index is not checked, so n = 0 or a width above
  // kMaxKernelWidth would read outside the table.
  kShowdownRunners[n - 1](river, lanes, pots, rakes, masks);
}
void RunFold(int n, const SyntheticRiver& river, Lanes& lanes, const std::vector<float>& pots) {
  kFoldRunners[n - 1](river, lanes, pots);
}

// Draws n values from the range with `high` excluded. Each draw advances the shared generator, so
// adding or reordering calls changes the data of everything after it in the same test.
std::vector<float> RandomValues(std::mt19937& rng, int n, float low, float high) {
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> values(n);
  for (float& x : values) x = value(rng);
  return values;
}

// The reach of lane k that the kernels count: zero for hands they do not take.
std::vector<double> EffectiveReach(const SyntheticRiver& river, const std::vector<std::uint16_t>& masks,
                                   const Lanes& lanes, int k) {
  // Hands that are not taken keep the 0.0 set here. Callers must pass the reach from before the
  // kernel ran, because the kernel replaces it with payoffs. The sums are kept in double so that
  // the reference is more exact than the float kernels.
  std::vector<double> reach(river.hand_count, 0.0);
  for (int h = 0; h < river.hand_count; ++h)
    if (Taken(river, masks, lanes, h)) reach[h] = lanes[k][h];
  return reach;
}

// One shape of test data: the number of hands in the list and the density handed to RandomReach.
struct ListCase {
  int hands;
  double density;
};
// The cases run from the full river list of 1081 hands, dense and sparse, down to a single hand,
// which has no other hand to be paired with.
const ListCase kLists[] = {{1081, 1.0}, {1081, 0.08}, {600, 0.5}, {45, 0.7}, {1, 1.0}};

// Every width runs on every list with both kinds of masks, with and without rake, and each lane is
// compared with pair sums computed from its own reach, pot and rake.
TEST(ShowdownKernels, EveryWidthMatchesPairSumsWithAndWithoutRake) {
  std::mt19937 rng(11);
  for (const ListCase& list : kLists) {
    const SyntheticRiver river = RandomRiver(rng, list.hands);
    for (int N = 1; N <= kMaxKernelWidth; ++N) {
      Lanes reach = RandomReach(rng, N, river.hand_count, list.density);
      // From width 3 on, lane 1 is empty while its neighbours are not, so a result leaking from
      // one lane into another would show up as a non-zero payoff.
      if (N >= 3) std::fill(reach[1].begin(), reach[1].end(), 0.0f);  // a lane without reach
      const std::vector<float> pots = RandomValues(rng, N, 0.5f, 20.0f);
      const std::vector<float> rakes = RandomValues(rng, N, 0.0f, 0.1f);
      for (bool loose : {false, true}) {
        const std::vector<std::uint16_t> masks = ContractMasks(river, reach, loose);
        for (bool with_rake : {false, true}) {
          // The kernel works in place. `reach` must stay untouched, since the next variants and
          // the reference sums below still need it.
          Lanes lanes = reach;
          RunShowdown(N, river, lanes, pots, with_rake ? &rakes : nullptr, masks);
          for (int k = 0; k < N; ++k) {
            // The reference is built for each lane with its own reach, but with the masks shared
            // by all lanes.
            const ReachSplit split = OracleSplit(river, EffectiveReach(river, masks, reach, k));
            // Rounding errors grow with the amounts summed, so the allowed difference is derived
            // from the pot times the total reach of the lane.
            const double tolerance = Tolerance(pots[k] * split.total);
            for (int h = 0; h < river.hand_count; ++h) {
              // A rake of -1 stands for no rake at all, which keeps that case apart from a rake of
              // exactly 0.
              const double want = OracleShowdown(split, h, pots[k], with_rake ? rakes[k] : -1.0);
              ASSERT_NEAR(lanes[k][h], want, tolerance)
                  << "width " << N << " lane " << k << " hand " << h << " of " << river.hand_count
                  << (with_rake ? " rake" : "") << (loose ? " loose masks" : "");
            }
          }
        }
      }
    }
  }
}

// A hand whose mask bit is clear, and every hand of a run whose mask is 0, counts as
// zero reach in every lane (the rake sweeps included), whatever its lane holds.
TEST(ShowdownKernels, HandsLeftOutByTheMasksCountAsZeroReach) {
  std::mt19937 rng(12);
  SyntheticRiver river = RandomHands(rng, 400);
  std::vector<int> lengths;
  // Lengths from 1 to 24 mix runs that fit a 16-bit mask with longer ones. The last run is cut so
  // that the sum is exactly 400: at 390, a drawn length of 20 becomes 10.
  for (int sum = 0; sum < 400;) {
    int length = std::uniform_int_distribution<int>(1, 24)(rng);
    if (sum + length > 400) length = 400 - sum;
    lengths.push_back(length);
    sum += length;
  }
  SetRuns(river, lengths);
  for (int N = 1; N <= kMaxKernelWidth; ++N) {
    const Lanes reach = RandomReach(rng, N, river.hand_count, 0.9);
    std::vector<std::uint16_t> masks = ContractMasks(river, reach, false);
    // An AND can clear bits but not set them: 1011 with the random bits 0110 leaves 0010, one hand
    // out of three. A mask can also end up as 0, which drops its whole run.
    for (std::uint16_t& mask : masks) mask &= std::uint16_t(rng());  // drop random bits and runs
    const std::vector<float> pots = RandomValues(rng, N, 1.0f, 5.0f);
    const std::vector<float> rakes = RandomValues(rng, N, 0.01f, 0.1f);
    for (bool with_rake : {false, true}) {
      Lanes lanes = reach;
      RunShowdown(N, river, lanes, pots, with_rake ? &rakes : nullptr, masks);
      for (int k = 0; k < N; ++k) {
        // The reference uses the same thinned masks, so a dropped hand adds nothing to the others,
        // yet its own payoff is still compared below.
        const ReachSplit split = OracleSplit(river, EffectiveReach(river, masks, reach, k));
        for (int h = 0; h < river.hand_count; ++h)
          ASSERT_NEAR(lanes[k][h], OracleShowdown(split, h, pots[k], with_rake ? rakes[k] : -1.0),
                      Tolerance(pots[k] * split.total))
              << "width " << N << " lane " << k << " hand " << h << (with_rake ? " rake" : "");
      }
    }
  }
}

TEST(ShowdownKernels, WidthNGivesWhatNWidthOneCallsGive) {
  std::mt19937 rng(13);
  const SyntheticRiver river = RandomRiver(rng, 1081);
  for (int N = 1; N <= kMaxKernelWidth; ++N) {
    const Lanes reach = RandomReach(rng, N, river.hand_count, 0.6);
    // One set of masks, made from all N lanes, serves the batch and the single calls. Masks made
    // for each lane separately could select different hands.
    const std::vector<std::uint16_t> masks = ContractMasks(river, reach, false);
    const std::vector<float> pots = RandomValues(rng, N, 1.0f, 10.0f);
    const std::vector<float> rakes = RandomValues(rng, N, 0.0f, 0.1f);
    for (bool with_rake : {false, true}) {
      Lanes batch = reach;
      RunShowdown(N, river, batch, pots, with_rake ? &rakes : nullptr, masks);
      for (int k = 0; k < N; ++k) {
        // Each lane runs alone in a copy of its reach, with its pot and rake moved to index 0,
        // where the width-one kernel reads them.
        Lanes single = {reach[k]};
        const std::vector<float> pot = {pots[k]}, rake = {rakes[k]};
        RunShowdown(1, river, single, pot, with_rake ? &rake : nullptr, masks);
        for (int h = 0; h < river.hand_count; ++h)
          ASSERT_NEAR(batch[k][h], single[0][h], 1e-5f * (1 + std::fabs(single[0][h])))
              << "width " << N << " lane " << k << " hand " << h;
      }
    }
  }
}

TEST(ShowdownKernels, ZeroRakesGiveThePayoffsWithoutRake) {
  std::mt19937 rng(14);
  const SyntheticRiver river = RandomRiver(rng, 1081);
  for (int N = 1; N <= kMaxKernelWidth; ++N) {
    const Lanes reach = RandomReach(rng, N, river.hand_count, 0.5);
    const std::vector<std::uint16_t> masks = ContractMasks(river, reach, true);
    const std::vector<float> pots = RandomValues(rng, N, 1.0f, 10.0f);
    // The zeros are passed by a non-null pointer, so the second run goes through the rake kernels
    // and has to arrive at the same payoffs.
    const std::vector<float> zeros(N, 0.0f);
    Lanes plain = reach, raked = reach;
    RunShowdown(N, river, plain, pots, nullptr, masks);
    RunShowdown(N, river, raked, pots, &zeros, masks);
    for (int k = 0; k < N; ++k) {
      // The pots are at least 1 and the reach is summed without masks, so the bound covers the
      // full lane.
      double total = 0;
      for (float x : reach[k]) total += pots[k] * x;
      for (int h = 0; h < river.hand_count; ++h)
        ASSERT_NEAR(raked[k][h], plain[k][h], Tolerance(total)) << "width " << N << " lane " << k;
    }
  }
}

TEST(ShowdownKernels, AlternativeWidthOneKernelGivesTheSamePayoffs) {
  std::mt19937 rng(15);
  // Many runs of one and of three hands, which the alternative kernel treats apart.
  SyntheticRiver river = RandomHands(rng, 560);
  std::vector<int> lengths;
  // The pattern adds up to 63 hands. Eight rounds cover 504 of the 560, and the ninth ends early
  // with its run of 16 cut to 12. The lengths 16 and 17 lie on both sides of what a 16-bit mask
  // can describe hand by hand.
  const int pattern[] = {1, 3, 1, 1, 3, 2, 3, 5, 1, 3, 17, 3, 1, 16, 3};
  for (int sum = 0, i = 0; sum < 560; ++i) {
    // The cut keeps the sum of the run lengths equal to the hand count, which the runs set below
    // have to cover exactly.
    const int length = std::min(pattern[i % 15], 560 - sum);
    lengths.push_back(length);
    sum += length;
  }
  SetRuns(river, lengths);
  for (double density : {1.0, 0.5, 0.1}) {
    const Lanes reach = RandomReach(rng, 1, river.hand_count, density);
    for (bool drop_bits : {false, true}) {
      // One pass uses the loose masks as they are, the other clears random bits of the strict
      // ones, so the alternative kernel also meets hands and runs that are left out.
      std::vector<std::uint16_t> masks = ContractMasks(river, reach, !drop_bits);
      if (drop_bits)
        for (std::uint16_t& mask : masks) mask &= std::uint16_t(rng());
      Lanes plain = reach, alt = reach;
      const std::vector<float> pot = {3.5f};
      RunShowdown(1, river, plain, pot, nullptr, masks);
      std::vector<float*> pointers = Pointers(alt);
      // The fields are filled by position: pots, rakes, lanes, run lengths, card offsets, masks
      // and hand count. A change to the order of the struct's fields has to be repeated here.
      KernelBatchArgs<1> args{{3.5f}, {0.0f}, pointers.data(), river.run_lengths.data(), river.offsets.data(),
                              masks.data(), river.hand_count};
      ShowdownKernelAlt1W1(&args);
      const ReachSplit split = OracleSplit(river, EffectiveReach(river, masks, reach, 0));
      for (int h = 0; h < river.hand_count; ++h) {
        // The alternative kernel is compared with the plain one and then with the pair sums, so an
        // error shared by both kernels would still be found.
        ASSERT_NEAR(alt[0][h], plain[0][h], Tolerance(3.5 * split.total)) << "hand " << h;
        ASSERT_NEAR(alt[0][h], OracleShowdown(split, h, 3.5, -1), Tolerance(3.5 * split.total)) << "hand " << h;
      }
    }
  }
}

TEST(ShowdownKernels, NoHandsLeavesTheLanesAlone) {
  SyntheticRiver river;
  // The list describes one run and one hand although no hand count is set, so the arrays are
  // readable and only the count tells the kernels to do nothing.
  river.run_lengths = {1};
  river.offsets = {0, 4};
  for (int N = 1; N <= kMaxKernelWidth; ++N) {
    // Each lane holds one recognisable value; a kernel that handled even one hand would replace
    // it.
    Lanes lanes(N, std::vector<float>{0.75f});
    const std::vector<float> pots(N, 2.0f);
    const std::vector<std::uint16_t> masks = {1};
    RunShowdown(N, river, lanes, pots, nullptr, masks);
    // The pots double as rakes, only to get a non-null pointer and so reach the rake kernels.
    RunShowdown(N, river, lanes, pots, &pots, masks);
    RunFold(N, river, lanes, pots);
    for (const auto& lane : lanes) EXPECT_EQ(lane[0], 0.75f);
  }
}

TEST(FoldKernels, EveryWidthMatchesPairSums) {
  std::mt19937 rng(21);
  for (const ListCase& list : kLists) {
    const SyntheticRiver river = RandomRiver(rng, list.hands);
    for (int N = 1; N <= kMaxKernelWidth; ++N) {
      Lanes reach = RandomReach(rng, N, river.hand_count, list.density);
      // From width 3 on, one lane has no reach, and from width 4 on another has a zero payoff, so
      // both ways to an all-zero lane are run beside ordinary lanes.
      if (N >= 3) std::fill(reach[2].begin(), reach[2].end(), 0.0f);
      // Fold payoffs may have either sign, since a fold wins the pot for one side and loses it for
      // the other.
      std::vector<float> pots = RandomValues(rng, N, -20.0f, 20.0f);
      if (N >= 4) pots[3] = 0.0f;
      Lanes lanes = reach;
      RunFold(N, river, lanes, pots);
      for (int k = 0; k < N; ++k) {
        // The fold runner takes no masks, so the whole reach counts and no EffectiveReach step is
        // needed.
        const std::vector<double> exact(reach[k].begin(), reach[k].end());
        const std::vector<double> want = OracleFold(river, exact, pots[k]);
        double total = 0;
        // The magnitude is summed because pots can be negative here; a signed sum could make the
        // tolerance negative.
        for (double x : exact) total += std::fabs(pots[k] * x);
        for (int h = 0; h < river.hand_count; ++h)
          ASSERT_NEAR(lanes[k][h], want[h], Tolerance(total)) << "width " << N << " lane " << k << " hand " << h;
      }
    }
  }
}

TEST(FoldKernels, WidthNGivesWhatNWidthOneCallsGive) {
  std::mt19937 rng(22);
  const SyntheticRiver river = RandomRiver(rng, 1081);
  for (int N = 1; N <= kMaxKernelWidth; ++N) {
    const Lanes reach = RandomReach(rng, N, river.hand_count, 0.4);
    const std::vector<float> pots = RandomValues(rng, N, -10.0f, 10.0f);
    Lanes batch = reach;
    RunFold(N, river, batch, pots);
    for (int k = 0; k < N; ++k) {
      Lanes single = {reach[k]};
      // The braces build a vector holding just this lane's payoff, which the width-one runner
      // reads at index 0.
      RunFold(1, river, single, {pots[k]});
      // The same sums in the same order: the same bits.
      for (int h = 0; h < river.hand_count; ++h)
        ASSERT_EQ(batch[k][h], single[0][h]) << "width " << N << " lane " << k << " hand " << h;
    }
  }
}

}  // namespace
}  // namespace skarvel::eval
