// The single-node evaluators and the rest of their family against the direct pair
// sums of synthetic hand lists.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wpsabi"

#include <cfloat>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "eval/node_eval_family.h"
#include "eval/run_masks.h"
#include "eval/showdown_kernel.h"
#include "eval/single_node_eval.h"
#include "isa/eval/synthetic_river.h"

namespace skarvel::eval {
namespace {

using namespace testing;
using Lanes = std::vector<std::vector<float>>;

// The single-node evaluators take no mask argument; they read the masks from this thread's buffer.
// It has to be filled before the evaluator is called, on the same thread, and whatever it holds
// stays there until the next fill. The copy does not check the buffer's size.
void SetThreadMasks(const std::vector<std::uint16_t>& masks) {
  std::copy(masks.begin(), masks.end(), ThreadRunMasks());
}

std::vector<double> Effective(const SyntheticRiver& river, const std::vector<std::uint16_t>& masks,
                              const Lanes& all_lanes, const std::vector<float>& lane) {
  // The lane being evaluated is passed apart from the full set of lanes, because the choice of
  // hands is made for all lanes together while the reach belongs to one lane.
  std::vector<double> reach(river.hand_count, 0.0);
  for (int h = 0; h < river.hand_count; ++h)
    if (Taken(river, masks, all_lanes, h)) reach[h] = lane[h];
  return reach;
}

// Sums absolute values, so a negative payoff still gives a usable, non-negative bound for the
// tolerance.
double Magnitude(const std::vector<double>& reach, double scale) {
  double total = 0;
  for (double x : reach) total += std::fabs(scale * x);
  return total;
}

// Masks that keep or drop bits at random: hands left out count as zero reach.
std::vector<std::uint16_t> SomeMasks(std::mt19937& rng, const SyntheticRiver& river, const Lanes& lanes, bool drop) {
  // Without dropping, the masks are the loose ones; with dropping, random bits are cleared from
  // the strict ones.
  std::vector<std::uint16_t> masks = ContractMasks(river, lanes, !drop);
  if (drop)
    for (std::uint16_t& mask : masks) mask &= std::uint16_t(rng());
  return masks;
}

TEST(ShowdownAndFoldValue, MatchesPairSumsOfTheTakenReach) {
  std::mt19937 rng(31);
  // The sizes include a list of just two hands, far below the width of a vector.
  for (int n : {1081, 300, 2}) {
    const SyntheticRiver river = RandomRiver(rng, n);
    for (bool drop : {false, true}) {
      const Lanes reach = RandomReach(rng, 1, n, 0.7);
      const std::vector<std::uint16_t> masks = SomeMasks(rng, river, reach, drop);
      // This must come before the call, which finds its masks in the thread's buffer.
      SetThreadMasks(masks);
      std::vector<float> showdown(n), fold(n);
      ShowdownAndFoldValue(showdown.data(), fold.data(), reach[0].data(), n, river.run_lengths.data(), river.Pairs(),
                           4.0f, -7.0f);
      const std::vector<double> taken = Effective(river, masks, reach, reach[0]);
      const ReachSplit split = OracleSplit(river, taken);
      // The fold reference uses the masked reach too, since the combined evaluator leaves the same
      // hands out of both results.
      const std::vector<double> fold_want = OracleFold(river, taken, -7.0);
      for (int h = 0; h < n; ++h) {
        // Each result has a bound from its own stake: 4 for the showdown and 7, the magnitude of
        // -7, for the fold.
        ASSERT_NEAR(showdown[h], OracleShowdown(split, h, 4.0, -1), Tolerance(Magnitude(taken, 4))) << h;
        ASSERT_NEAR(fold[h], fold_want[h], Tolerance(Magnitude(taken, 7))) << h;
      }
    }
  }
}

// The combined evaluator is compared with the two separate routes to the same values: the
// width-one batch kernel for the showdown and FoldNodeValue for the fold.
TEST(ShowdownAndFoldValue, GivesWhatTheWidthOneBatchAndTheFoldEvaluatorGive) {
  std::mt19937 rng(32);
  const SyntheticRiver river = RandomRiver(rng, 1081);
  const Lanes reach = RandomReach(rng, 1, river.hand_count, 0.5);
  const std::vector<std::uint16_t> masks = ContractMasks(river, reach, false);
  SetThreadMasks(masks);
  const int n = river.hand_count;
  std::vector<float> showdown(n), fold(n), fold_alone(n);
  ShowdownAndFoldValue(showdown.data(), fold.data(), reach[0].data(), n, river.run_lengths.data(), river.Pairs(), 2.5f,
                       3.0f);
  // This evaluator gets card numbers instead of byte offsets. Its results can match only if the
  // masks leave out no hand that has reach.
  FoldNodeValue(fold_alone.data(), reach[0].data(), n, river.cards.data(), 3.0f);
  // The batch kernel replaces its input with payoffs, so it works on a copy.
  std::vector<float> lane = reach[0];
  float* lanes[1] = {lane.data()};
  // Unlike the node evaluators, the kernel receives the masks directly as an argument, so both
  // paths are given the same ones.
  KernelBatchArgs<1> args{{2.5f}, {0.0f}, lanes, river.run_lengths.data(), river.offsets.data(), masks.data(), n};
  ShowdownKernelW<1>(&args);
  // The fold payoff of 3 is the larger of the two stakes, so one bound serves both comparisons.
  const double magnitude = Magnitude(std::vector<double>(reach[0].begin(), reach[0].end()), 3.0);
  for (int h = 0; h < n; ++h) {
    ASSERT_NEAR(showdown[h], lane[h], Tolerance(magnitude)) << h;
    ASSERT_NEAR(fold[h], fold_alone[h], Tolerance(magnitude)) << h;
  }
}

TEST(ShowdownAndFoldValueDual, MatchesPairSumsOfBothReaches) {
  std::mt19937 rng(33);
  const SyntheticRiver river = RandomRiver(rng, 900);
  const int n = river.hand_count;
  // Case 0 passes both reaches, case 1 a null first reach and case 2 a null second one. The result
  // that depends on the missing reach must then be zero, while the other is unaffected.
  for (int nulls = 0; nulls < 3; ++nulls) {
    Lanes both = RandomReach(rng, 2, n, 0.6);
    std::vector<std::uint16_t> masks = ContractMasks(river, both, nulls == 0);
    masks[0] = 0;  // a run skipped for both sides
    SetThreadMasks(masks);
    const float* a = nulls == 1 ? nullptr : both[0].data();
    const float* b = nulls == 2 ? nullptr : both[1].data();
    std::vector<float> showdown(n), fold(n);
    // The two stakes come before the card pairs here, whereas ShowdownAndFoldValue takes the pairs
    // first.
    ShowdownAndFoldValueDual(showdown.data(), fold.data(), a, b, n, river.run_lengths.data(), 1.5f, 6.0f,
                             river.Pairs());
    // Every hand of a run with a non-zero mask counts, whatever its bit.
    std::vector<double> reach_a(n, 0.0), reach_b(n, 0.0);
    for (int h = 0; h < n; ++h) {
      if (masks[river.run_of[h]] == 0) continue;
      // A null reach leaves the zeros in place, so the reference treats it as a side without any
      // reach.
      if (a) reach_a[h] = a[h];
      if (b) reach_b[h] = b[h];
    }
    // The first reach feeds the showdown result and the second the fold result; the two are not
    // mixed.
    const ReachSplit split = OracleSplit(river, reach_a);
    const std::vector<double> fold_want = OracleFold(river, reach_b, 6.0);
    for (int h = 0; h < n; ++h) {
      ASSERT_NEAR(showdown[h], OracleShowdown(split, h, 1.5, -1), Tolerance(Magnitude(reach_a, 1.5))) << h;
      ASSERT_NEAR(fold[h], fold_want[h], Tolerance(Magnitude(reach_b, 6.0))) << h;
    }
  }
}

TEST(FoldNodeValue, AnyHandCountMatchesPairSumsAndRakeLowersOnlyWins) {
  std::mt19937 rng(34);
  // A flop list: every pair of the 49 cards off the flop.
  SyntheticRiver flop;
  std::vector<int> deck;
  // Cards 3 to 51 are 49 cards, which make 49 * 48 / 2 = 1176 pairs.
  for (int c = 3; c < 52; ++c) deck.push_back(c);
  for (std::size_t i = 0; i < deck.size(); ++i)
    for (std::size_t j = i + 1; j < deck.size(); ++j) {
      flop.cards.push_back(std::uint8_t(deck[i]));
      flop.cards.push_back(std::uint8_t(deck[j]));
    }
  // No runs or masks are set up for this list, because the fold evaluators called below take
  // neither.
  flop.hand_count = int(flop.cards.size() / 2);
  ASSERT_EQ(flop.hand_count, 1176);
  const Lanes reach = RandomReach(rng, 1, flop.hand_count, 0.8);
  const std::vector<double> exact(reach[0].begin(), reach[0].end());
  for (float payoff : {10.0f, -10.0f}) {
    std::vector<float> plain(flop.hand_count), raked(flop.hand_count), nine(flop.hand_count);
    FoldNodeValue(plain.data(), reach[0].data(), flop.hand_count, flop.cards.data(), payoff);
    FoldNodeValueRake(raked.data(), reach[0].data(), flop.hand_count, flop.cards.data(), payoff, 0.05f);
    // A win is lowered by twice the rake fraction: 10 * (1 - 2 * 0.05) = 9. A loss of -10 stays as
    // it is, so the raked result must then equal the plain one.
    FoldNodeValue(nine.data(), reach[0].data(), flop.hand_count, flop.cards.data(), payoff > 0 ? 9.0f : payoff);
    const std::vector<double> want = OracleFold(flop, exact, payoff);
    for (int h = 0; h < flop.hand_count; ++h) {
      ASSERT_NEAR(plain[h], want[h], Tolerance(Magnitude(exact, 10))) << h;
      // Exact equality holds the raked evaluator to the same sums as the plain one, with the
      // payoff adjusted beforehand.
      ASSERT_EQ(raked[h], nine[h]) << h;
    }
  }
}

TEST(NodeEvaluators, ZeroReachAndTinyTotalsGiveZeros) {
  std::mt19937 rng(35);
  const SyntheticRiver river = RandomRiver(rng, 200);
  const int n = river.hand_count;
  // All bits are set, so every hand counts and a zero result cannot come from the masks.
  std::vector<std::uint16_t> all(river.RunCount() + 2, 0xFFFF);
  SetThreadMasks(all);
  std::vector<float> zeros(n, 0.0f), tiny(n, 0.0f);
  tiny[5] = 1e-39f;  // below FLT_MIN, and so is its product with any stake here
  for (const std::vector<float>* reach : {&zeros, &tiny}) {
    // The outputs start at 9, so an evaluator that returns early without clearing them fails the
    // test.
    std::vector<float> a(n, 9.0f), b(n, 9.0f), c(n, 9.0f);
    ShowdownAndFoldValue(a.data(), b.data(), reach->data(), n, river.run_lengths.data(), river.Pairs(), 1e-10f,
                         1e-10f);
    FoldNodeValue(c.data(), reach->data(), n, river.cards.data(), 1e-10f);
    for (int h = 0; h < n; ++h) ASSERT_TRUE(a[h] == 0 && b[h] == 0 && c[h] == 0) << h;
    ShowdownNodeValueW1(a.data(), reach->data(), n, river.run_lengths.data(), river.Pairs(), 1e-10f);
    for (int h = 0; h < n; ++h) ASSERT_EQ(a[h], 0.0f) << h;
  }
  // A null reach must also fill the outputs with zeros, not leave the 9s standing.
  std::vector<float> a(n, 9.0f), b(n, 9.0f);
  ShowdownAndFoldValue(a.data(), b.data(), nullptr, n, river.run_lengths.data(), river.Pairs(), 1, 1);
  ShowdownAndFoldValueDual(a.data(), b.data(), nullptr, nullptr, n, river.run_lengths.data(), 1, 1, river.Pairs());
  for (int h = 0; h < n; ++h) ASSERT_TRUE(a[h] == 0 && b[h] == 0) << h;
}

// Calls f once per index, from left to right. The index arrives as an integral_constant, so its
// type carries the value and the callback can use it as a template argument.
template <class F, std::size_t... I>
void ForEach(F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<int, int(I)>{}), ...);
}

TEST(NodeEvaluatorFamily, ShowdownMembersMatchPairSums) {
  std::mt19937 rng(36);
  const SyntheticRiver river = RandomRiver(rng, 700);
  const int n = river.hand_count;
  // Runs one member of the family through `call` and compares each output lane with the pair sums.
  // The lambda given as `call` adapts the common argument list of pointer arrays to the signature
  // of that member.
  auto check = [&](int lanes_count, auto call, bool rake) {
    Lanes reach = RandomReach(rng, lanes_count, n, 0.6);
    const std::vector<std::uint16_t> masks = ContractMasks(river, reach, true);
    // The masks are made from all lanes of this call and have to be in the thread's buffer before
    // `call` runs.
    SetThreadMasks(masks);
    std::vector<float> stakes(lanes_count), rakes(lanes_count);
    for (int k = 0; k < lanes_count; ++k) {
      // Stakes of 1, 2, 3 and so on, and rakes of 0.01, 0.02, 0.03, differ between lanes, so a
      // mix-up of lanes changes the results.
      stakes[k] = 1.0f + k;
      rakes[k] = rake ? 0.01f * (k + 1) : 0.0f;
    }
    // Input and output are separate arrays here, unlike in the batch kernels. The 5s show up if an
    // element is not written.
    Lanes out(lanes_count, std::vector<float>(n, 5.0f));
    std::vector<float*> outs;
    std::vector<const float*> ins;
    for (int k = 0; k < lanes_count; ++k) {
      outs.push_back(out[k].data());
      ins.push_back(reach[k].data());
    }
    call(outs.data(), ins.data(), stakes.data(), rakes.data());
    for (int k = 0; k < lanes_count; ++k) {
      // Each lane has its own reach, but the hands counted are those the shared masks select.
      const std::vector<double> taken = Effective(river, masks, reach, reach[k]);
      const ReachSplit split = OracleSplit(river, taken);
      for (int h = 0; h < n; ++h)
        ASSERT_NEAR(out[k][h], OracleShowdown(split, h, stakes[k], rake ? rakes[k] : -1.0),
                    Tolerance(Magnitude(taken, stakes[k])))
            << lanes_count << " lanes, lane " << k << " hand " << h << (rake ? " rake" : "");
    }
  };
  const auto* lengths = river.run_lengths.data();
  const auto* pairs = river.Pairs();
  // The width-one members take plain pointers and a plain stake, so the lambda unpacks element 0
  // of each array.
  check(1, [&](float** o, const float** r, float* s, float*) { ShowdownNodeValueW1(o[0], r[0], n, lengths, pairs, s[0]); },
        false);
  check(1, [&](float** o, const float** r, float* s, float* k) {
    ShowdownNodeValueRakeW1(o[0], r[0], n, lengths, pairs, s[0], k[0]);
  }, true);
  ForEach([&](auto i) {
    constexpr int kWidths[] = {2, 3, 4, 6, 7, 8};
    // The widths have gaps, so the index looks up the width instead of being shifted: index 3 is
    // width 6.
    constexpr int N = kWidths[decltype(i)::value];
    check(N, [&](float** o, const float** r, float* s, float*) { ShowdownNodeValueW<N>(o, r, n, lengths, pairs, s); },
          false);
  }, std::make_index_sequence<6>());
  ForEach([&](auto i) {
    // The rake members cover the widths 2 to 4, so the index is simply shifted by 2.
    constexpr int N = decltype(i)::value + 2;
    check(N, [&](float** o, const float** r, float* s, float* k) {
      ShowdownNodeValueRakeW<N>(o, r, n, lengths, pairs, s, k);
    }, true);
  }, std::make_index_sequence<3>());
}

TEST(NodeEvaluatorFamily, FoldMembersMatchPairSums) {
  std::mt19937 rng(37);
  // Folding needs no runs of equal strength, so a plain list of hands is enough.
  const SyntheticRiver river = RandomHands(rng, 1081);
  const int n = river.hand_count;
  ForEach([&](auto i) {
    constexpr int N = decltype(i)::value + 2;
    for (bool rake : {false, true}) {
      Lanes reach = RandomReach(rng, N, n, 0.5);
      // Four entries are passed for each width. Lane 1 has a negative payoff, which brings the
      // case where the rake must not apply into every run.
      const float payoffs[4] = {3.0f, -2.0f, 5.0f, 0.5f};
      const float rakes[4] = {0.05f, 0.05f, 0.02f, 0.1f};
      Lanes out(N, std::vector<float>(n));
      float* outs[N];
      const float* ins[N];
      for (int k = 0; k < N; ++k) {
        outs[k] = out[k].data();
        ins[k] = reach[k].data();
      }
      if (rake)
        FoldNodeValueRakeW<N>(outs, ins, n, river.cards.data(), payoffs, rakes);
      else
        FoldNodeValueW<N>(outs, ins, n, river.cards.data(), payoffs);
      for (int k = 0; k < N; ++k) {
        // With rake, lane 0 expects 3 * (1 - 0.1) = 2.7, while lane 1 keeps its -2 because losses
        // are not raked.
        const double p = rake && payoffs[k] > 0 ? payoffs[k] * (1 - 2.0 * rakes[k]) : payoffs[k];
        const std::vector<double> exact(reach[k].begin(), reach[k].end());
        const std::vector<double> want = OracleFold(river, exact, p);
        for (int h = 0; h < n; ++h) ASSERT_NEAR(out[k][h], want[h], Tolerance(Magnitude(exact, p))) << N << " " << k;
      }
    }
  }, std::make_index_sequence<3>());
}

// A lane whose stake is negative has a negative total: it is not "below FLT_MIN".
TEST(NodeEvaluatorFamily, ZeroTestsUseTheMagnitudeOfTheTotals) {
  std::mt19937 rng(38);
  const SyntheticRiver river = RandomRiver(rng, 100);
  const int n = river.hand_count;
  const Lanes reach = RandomReach(rng, 2, n, 1.0);
  SetThreadMasks(ContractMasks(river, reach, false));
  Lanes out(2, std::vector<float>(n));
  float* outs[2] = {out[0].data(), out[1].data()};
  const float* ins[2] = {reach[0].data(), reach[1].data()};
  // No lane has a positive total here. A signed comparison would find both below FLT_MIN and
  // return zeros, although lane 0 has real payoffs.
  const float stakes[2] = {-3.0f, 0.0f};
  ShowdownNodeValueW<2>(outs, ins, n, river.run_lengths.data(), river.Pairs(), stakes);
  // Four payoffs are given although two lanes are evaluated, as in the other fold calls of this
  // family.
  const float payoffs[4] = {-3.0f, 0.0f, 0.0f, 0.0f};
  Lanes fold(2, std::vector<float>(n));
  float* fold_outs[2] = {fold[0].data(), fold[1].data()};
  FoldNodeValueW<2>(fold_outs, ins, n, river.cards.data(), payoffs);
  bool showdown_nonzero = false, fold_nonzero = false;
  // A single non-zero hand is enough to prove that lane 0 was evaluated and not cut short.
  for (int h = 0; h < n; ++h) {
    showdown_nonzero |= out[0][h] != 0.0f;
    fold_nonzero |= fold[0][h] != 0.0f;
  }
  EXPECT_TRUE(showdown_nonzero);
  EXPECT_TRUE(fold_nonzero);
}

TEST(NodeEvaluatorFamily, DensePayoffValueIsAMatrixProduct) {
  // The matrix is stored row by row, one row per output hand. Row 0 gives 1 * 1 + 2 * 0.5 + 3 * 2
  // = 8, and the factor of 2 makes it 16.
  const float matrix[9] = {1, 2, 3, 0, -1, 0, 0.5f, 0, 2};
  const float reach[3] = {1, 0.5f, 2};
  float out[3] = {7, 7, 7};
  DensePayoffValue(out, reach, 3, matrix, 2.0f);
  EXPECT_FLOAT_EQ(out[0], 2 * (1 + 1 + 6));
  EXPECT_FLOAT_EQ(out[1], 2 * -0.5f);
  EXPECT_FLOAT_EQ(out[2], 2 * (0.5f + 4));
  // The output still holds 16, -1 and 9 from the first call, so the zeros checked next must have
  // been written for the null reach.
  DensePayoffValue(out, nullptr, 3, matrix, 2.0f);
  EXPECT_TRUE(out[0] == 0 && out[1] == 0 && out[2] == 0);
}

}  // namespace
}  // namespace skarvel::eval
