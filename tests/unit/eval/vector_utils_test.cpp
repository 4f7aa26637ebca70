// Run masks, the 24-bit packed format, hand-list and combination conversions, the
// strategy-sum accumulation, the card-removal sums and the lane utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "eval/float_buffer.h"
#include "eval/reach_sums.h"
#include "eval/run_masks.h"
#include "eval/vector_utils.h"

namespace skarvel::eval {
namespace {

// The second Resize argument is false, so the storage does not come from a thread's pool and needs
// no active pool.
FloatBuffer Filled(const std::vector<float>& values) {
  FloatBuffer buffer;
  buffer.Resize(int(values.size()), false);
  std::copy(values.begin(), values.end(), buffer.data);
  return buffer;
}

// A buffer without data stands for count zeros; expanding it lets both forms be compared as plain
// vectors.
std::vector<float> Values(const FloatBuffer& buffer) {
  if (!buffer.data) return std::vector<float>(buffer.count, 0.0f);
  return std::vector<float>(buffer.data, buffer.data + buffer.count);
}

// The number is the index of the mask to write, and start is the first hand of the run in the
// reach vector. The byte mask is derived from the length so that the two cannot disagree.
cards::ShortRunRecord ShortRun(int number, int start, int length) {
  return {number, std::int16_t(start), std::int16_t(length), cards::ShortRunByteMask(length)};
}

TEST(RunMasks, ShortRunsSetTheBitsOfHandsWithReachOnly) {
  // Reach vectors exactly as long as the list: nothing past the last hand is read.
  const std::vector<float> three = {0.0f, 0.5f, 0.0f};
  // Starts from a nonzero pattern so that leftover bits show: a run's mask must be overwritten as
  // a whole, not merged with the old value.
  std::vector<std::uint16_t> masks(4, 0xAAAA);
  const cards::ShortRunRecord run3 = ShortRun(2, 0, 3);
  SetSmallRunMasks(&run3, 1, three.data(), masks.data());
  // Bit i belongs to hand start + i, and only hand 1 has reach, which gives 0x0002.
  EXPECT_EQ(masks[2], 0x0002);

  const std::vector<float> twelve(12, 1.0f);
  const cards::ShortRunRecord run12 = ShortRun(0, 0, 12);
  SetSmallRunMasks(&run12, 1, twelve.data(), masks.data());
  EXPECT_EQ(masks[0], 0x0FFF);

  // Any nonzero bit pattern counts as reach. Negative zero equals zero in a float comparison, yet
  // its bit 15 is expected below, along with those of the NaN and the negative value.
  std::vector<float> odd(16, 0.0f);
  odd[15] = -0.0f;
  odd[9] = std::numeric_limits<float>::quiet_NaN();
  odd[3] = -2.0f;
  const cards::ShortRunRecord run16 = ShortRun(1, 0, 16);
  SetSmallRunMasks(&run16, 1, odd.data(), masks.data());
  EXPECT_EQ(masks[1], (1u << 15) | (1u << 9) | (1u << 3));
}

TEST(RunMasks, LongAndSingleHandRunsSayWhetherAnyHandHasReach) {
  std::vector<float> reach(25, 0.0f);
  std::vector<std::uint16_t> masks(3, 7);
  // Run 1 covers hands 3 to 22. The mask of a long run is a 0 or 1 flag, not one bit per hand, and
  // the initial 7 shows that it is overwritten. Setting hand 22 and then hand 23 probes both sides
  // of the run's end.
  const cards::LongRunRecord run{1, 3, 20};
  SetLargeRunMasks(&run, 1, reach.data(), masks.data());
  EXPECT_EQ(masks[1], 0);
  reach[22] = 0.25f;
  SetLargeRunMasks(&run, 1, reach.data(), masks.data());
  EXPECT_EQ(masks[1], 1);
  reach[22] = 0.0f;
  reach[23] = 1.0f;  // past the run
  SetLargeRunMasks(&run, 1, reach.data(), masks.data());
  EXPECT_EQ(masks[1], 0);

  // Each record is a mask index and a hand. Hand 23 still has reach from above, hand 4 has none.
  const SingleHandRunRecord singles[2] = {{0, 23}, {2, 4}};
  SetSingleHandRunMasks(singles, 2, reach.data(), masks.data());
  EXPECT_EQ(masks[0], 1);
  EXPECT_EQ(masks[2], 0);
}

TEST(RunMasks, EachThreadHasItsOwnHeader) {
  // Written before the other thread starts, so shared storage would show these values there
  // instead of zeros.
  ThreadRunMaskHeader().run_count = 5;
  ThreadRunMasks()[0] = 0x1234;
  std::thread other([] {
    EXPECT_EQ(ThreadRunMaskHeader().run_count, 0);
    EXPECT_EQ(ThreadRunMasks()[0], 0);
  });
  other.join();
  EXPECT_EQ(ThreadRunMasks(), ThreadRunMaskHeader().masks);
  EXPECT_EQ(ThreadRunMasks()[0], 0x1234);
}

TEST(PackedU24, BytesOfTheFormatAndSaturation) {
  // Each value takes three bytes, lowest first: 256 becomes 0, 1, 0. The last value does not fit
  // in 24 bits and is stored as the largest that does.
  const std::uint32_t values[5] = {1, 256, 65536, 16777215, 16777216 + 5};
  std::uint8_t packed[16];
  std::memset(packed, 0xEE, sizeof packed);
  PackU24(packed, values, 5);
  const std::uint8_t want[15] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(packed, want, 15), 0);
  EXPECT_EQ(packed[15], 0xEE);  // nothing past the last value
  std::uint32_t back[5] = {};
  UnpackU24(back, packed, 5);
  EXPECT_EQ(back[0], 1u);
  EXPECT_EQ(back[1], 256u);
  EXPECT_EQ(back[2], 65536u);
  EXPECT_EQ(back[3], 16777215u);
  EXPECT_EQ(back[4], 16777215u);  // saturated, not wrapped to 5

  // 258 is 1 * 256 + 2, so it widens to 2, 1, 0. The seventh byte is a guard that must stay 0xEE.
  const std::uint16_t small[2] = {258, 65535};
  std::uint8_t widened[7];
  std::memset(widened, 0xEE, sizeof widened);
  WidenU16ToU24(widened, small, 2);
  const std::uint8_t widened_want[7] = {2, 1, 0, 0xFF, 0xFF, 0, 0xEE};
  EXPECT_EQ(std::memcmp(widened, widened_want, 7), 0);
}

TEST(ComboConversions, ExpandAndCompactRoundTrip) {
  // Maps a combination to its hand index, or to -1 where the list has no such hand. The shuffle
  // spreads the hands over the combinations, so hand order and combination order differ.
  std::vector<std::int16_t> map(kComboCount, -1);
  std::mt19937 rng(51);
  std::vector<int> combos(kComboCount);
  for (int c = 0; c < kComboCount; ++c) combos[c] = c;
  std::shuffle(combos.begin(), combos.end(), rng);
  const int hands = 1081;
  for (int h = 0; h < hands; ++h) map[combos[h]] = std::int16_t(h);
  std::vector<double> in(kComboCount);
  for (double& x : in) x = std::uniform_real_distribution<double>(-3, 3)(rng);

  FloatBuffer compact(hands);  // no data yet: gets zeroed storage
  CompactFromAllCombos(&compact, in.data(), map.data());
  std::vector<float> out(kComboCount);
  // The last argument picks the filler for combinations without a hand: 0 writes zeros, 1 writes
  // NaN. Exact comparison works because each value is narrowed from double to float just once.
  ExpandToAllCombos(out.data(), &compact, map.data(), 0);
  for (int c = 0; c < kComboCount; ++c) EXPECT_EQ(out[c], map[c] >= 0 ? float(in[c]) : 0.0f) << c;
  ExpandToAllCombos(out.data(), &compact, map.data(), 1);
  for (int c = 0; c < kComboCount; ++c) {
    if (map[c] < 0) {
      EXPECT_TRUE(std::isnan(out[c])) << c;
    }
  }

  // An empty source still has to write zeros for the mapped combinations; out holds values from
  // the previous expansion.
  const FloatBuffer empty(hands);  // zeros
  ExpandToAllCombos(out.data(), &empty, map.data(), 1);
  for (int c = 0; c < kComboCount; ++c) {
    if (map[c] >= 0) {
      EXPECT_EQ(out[c], 0.0f) << c;
    }
  }
}

TEST(AddScaledUnmasked, SkipsLockedHandsAndEmptySources) {
  // Lengths below eight, exactly eight, and not a multiple of eight, so full blocks and remainders
  // are both covered.
  for (int n : {3, 8, 19}) {
    std::vector<float> dst(n, 1.0f);
    std::vector<float> values(n);
    for (int i = 0; i < n; ++i) values[i] = float(i);
    std::vector<std::uint8_t> locks(n, 0);
    // Any nonzero lock byte skips the hand, hence both 1 and 7. The last hand is locked so that
    // the tail of the loop must honour locks too.
    locks[n - 1] = 1;
    if (n > 3) locks[3] = 7;
    const FloatBuffer source = Filled(values);
    AddScaledUnmasked(dst.data(), &source, locks.data(), 0.5f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(dst[i], locks[i] ? 1.0f : 1.0f + 0.5f * i) << n << " " << i;
    // Null locks means no hand is skipped, so the hands locked before now change as well.
    AddScaledUnmasked(dst.data(), &source, nullptr, 2.0f);
    for (int i = 0; i < n; ++i) EXPECT_EQ(dst[i], (locks[i] ? 1.0f : 1.0f + 0.5f * i) + 2.0f * i);
    const FloatBuffer empty(n);
    AddScaledUnmasked(dst.data(), &empty, nullptr, 2.0f);
    // The empty source added nothing: hand 1 is never locked here and stays at 1 + 0.5 + 2 = 3.5.
    EXPECT_EQ(dst[1], (locks[1] ? 1.0f : 1.5f) + 2.0f);
  }
}

// Hands as card masks and card pairs ((high << 8) | low).
struct Hands {
  // Both vectors describe the same hands in the same order; Add appends to both so that index i
  // stays aligned.
  std::vector<cards::CardMask> masks;
  std::vector<std::uint16_t> pairs;
  void Add(int a, int b) {
    masks.push_back(cards::CardBit(a) | cards::CardBit(b));
    pairs.push_back(std::uint16_t((std::max(a, b) << 8) | std::min(a, b)));
  }
};

// Draws from a shuffled list of all two-card pairs, so the hands are distinct, though they often
// share a card. n must not exceed the number of pairs.
Hands RandomHands(std::mt19937& rng, int n) {
  std::vector<std::pair<int, int>> pairs;
  for (int a = 0; a < 52; ++a)
    for (int b = a + 1; b < 52; ++b) pairs.emplace_back(a, b);
  std::shuffle(pairs.begin(), pairs.end(), rng);
  Hands hands;
  for (int i = 0; i < n; ++i) hands.Add(pairs[i].first, pairs[i].second);
  return hands;
}

// The direct quadratic oracle: the reach of all hands that share no card with hand i. Hand i
// shares its cards with itself, so its own reach is left out.
double DisjointSum(const Hands& hands, const std::vector<float>& reach, int i) {
  double sum = 0;
  for (std::size_t j = 0; j < hands.masks.size(); ++j)
    if (!(hands.masks[j] & hands.masks[i])) sum += reach[j];
  return sum;
}

TEST(ReachSums, WorkedCases) {
  // Both hands hold card 1 and block each other, so each unblocked sum is 0. The ratio must then
  // come out as 0, not as a division by zero.
  Hands sharing;
  sharing.Add(0, 1);
  sharing.Add(1, 2);
  FloatBuffer ratio, weight;
  const FloatBuffer ones = Filled({1, 1});
  NonConflictingReachSums(&ratio, &weight, &ones, &ones, &ones, sharing.masks, 1.0);
  EXPECT_EQ(Values(ratio), (std::vector<float>{0, 0}));
  EXPECT_EQ(Values(weight), (std::vector<float>{0, 0}));

  Hands disjoint;
  disjoint.Add(0, 1);
  disjoint.Add(2, 3);
  disjoint.Add(4, 5);
  const FloatBuffer three = Filled({1, 1, 1});
  FloatBuffer out;
  // Each hand sees the reach of the other two, 2, while the returned value is the plain reach
  // total, 3, and not the sum of the outputs.
  EXPECT_EQ(WeightByUnblockedReach(&out, &three, &three, disjoint.masks, disjoint.pairs.data(), 1.0), 3.0);
  EXPECT_EQ(Values(out), (std::vector<float>{2, 2, 2}));
}

TEST(ReachSums, MatchDirectPairSums) {
  std::mt19937 rng(52);
  const Hands hands = RandomHands(rng, 600);
  const int n = 600;
  std::vector<float> reach(n), weights(n), values(n);
  for (int i = 0; i < n; ++i) {
    // Every seventh hand gets no reach, so zeros are mixed in among the hands.
    reach[i] = (i % 7 == 0) ? 0.0f : std::uniform_real_distribution<float>(0, 1)(rng);
    weights[i] = std::uniform_real_distribution<float>(0, 2)(rng);
    values[i] = std::uniform_real_distribution<float>(-5, 5)(rng);
  }
  const FloatBuffer r = Filled(reach), w = Filled(weights), v = Filled(values);
  FloatBuffer ratio, weight, unblocked;
  // With s the unblocked reach of a hand, ratio is value / s and weight is s * 44 * the hand's
  // weight.
  NonConflictingReachSums(&ratio, &weight, &v, &r, &w, hands.masks, 44.0);
  const double total = WeightByUnblockedReach(&unblocked, &r, &w, hands.masks, hands.pairs.data(), 3.0);
  double weighted_total = 0, numerator = 0, denominator = 0, reach_total = 0;
  for (int i = 0; i < n; ++i) {
    const double s = DisjointSum(hands, reach, i);
    EXPECT_NEAR(ratio.data[i], s > 0 ? values[i] / s : 0.0, 1e-6 * (1 + std::fabs(values[i] / s)));
    EXPECT_NEAR(weight.data[i], s * 44.0 * weights[i], 1e-5 * (1 + s * 44.0 * weights[i]));
    EXPECT_NEAR(unblocked.data[i], s * weights[i] * 3.0, 1e-4 * (1 + s * weights[i] * 3.0));
    weighted_total += s * weights[i] * 3.0;
    // The product is rounded to float before it is widened; one taken in double could differ by
    // more than the tight tolerance of the mean allows.
    numerator += double(weights[i] * values[i]);
    denominator += s * weights[i];
    reach_total += reach[i];
  }
  // The returned total carries neither the weights nor the factor 3, unlike the per-hand outputs.
  EXPECT_NEAR(total, reach_total, 1e-9 * reach_total);
  EXPECT_NEAR(WeightedUnblockedReachTotal(&r, &w, hands.masks, hands.pairs.data(), 3.0), weighted_total,
              1e-9 * weighted_total);
  // Only the denominator includes the unblocked reach; the numerator is the plain sum of weight
  // times value.
  EXPECT_NEAR(PairWeightedMean(&v, &w, &r, hands.masks), numerator / denominator, 1e-9);
}

TEST(ReachSums, EmptyBuffersAndShortVectorsReadAsZeros) {
  std::mt19937 rng(53);
  const Hands hands = RandomHands(rng, 10);
  const FloatBuffer no_reach(10), ones = Filled(std::vector<float>(10, 1.0f));
  // The outputs start with one stale element, so the calls must replace both the data and the
  // count. With no reach they end without data and with the count of the hand list.
  FloatBuffer ratio = Filled({9}), weight = Filled({9}), out = Filled({9});
  NonConflictingReachSums(&ratio, &weight, &ones, &no_reach, &ones, hands.masks, 1.0);
  EXPECT_EQ(ratio.data, nullptr);
  EXPECT_EQ(ratio.count, 10);
  EXPECT_EQ(weight.data, nullptr);
  EXPECT_EQ(WeightByUnblockedReach(&out, &no_reach, &ones, hands.masks, hands.pairs.data(), 1.0), 0.0);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.count, 10);
  EXPECT_EQ(PairWeightedMean(&ones, &ones, &no_reach, hands.masks), 0.0);  // zero denominator
  EXPECT_EQ(PairWeightedMean(&ones, &ones, &ones, {}), 0.0);               // empty list

  // A reach vector shorter than the list counts as zeros past its end.
  const FloatBuffer short_reach = Filled({1, 1, 1});
  NonConflictingReachSums(&ratio, &weight, &ones, &short_reach, &ones, hands.masks, 1.0);
  std::vector<float> padded(10, 0.0f);
  padded[0] = padded[1] = padded[2] = 1.0f;
  // Exact comparison holds because every sum is a whole number from 0 to 3.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(weight.data[i], float(DisjointSum(hands, padded, i))) << i;
}

}  // namespace
}  // namespace skarvel::eval
