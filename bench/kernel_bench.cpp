// Speed of the batched river payoff kernels: time-stamp ticks and nanoseconds per
// lane-hand for showdown and fold batches at widths 1, 2, 4, 8 (and 16 in the AVX-512
// program), rake on and off, on river lists of 1,081 hands with full and sparse reach;
// the cost per lane-hand at several hand counts (it should not grow with the count);
// and a check that no call allocates heap memory.
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "eval/batch_eval.h"

// Every heap allocation of the process goes through these (operator new included).
namespace {
std::atomic<long> allocations{0};
}  // namespace
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* p, std::size_t size);
extern "C" void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

namespace {

using skarvel::eval::kMaxBatchWidth;

struct River {
  int hands = 0;
  std::vector<std::uint8_t> offsets;
  std::vector<std::int16_t> run_lengths;
};

// A river list of n hands (distinct card pairs avoiding a five-card board) in `runs`
// strength runs of random lengths.
River MakeRiver(std::mt19937& rng, int n, int runs) {
  std::vector<int> deck;
  for (int c = 5; c < 52; ++c) deck.push_back(c);
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < 47; ++i)
    for (int j = i + 1; j < 47; ++j) pairs.emplace_back(deck[i], deck[j]);
  std::shuffle(pairs.begin(), pairs.end(), rng);
  River river;
  river.hands = n;
  for (int h = 0; h < n; ++h) {
    river.offsets.push_back(std::uint8_t(4 * pairs[h].first));
    river.offsets.push_back(std::uint8_t(4 * pairs[h].second));
  }
  std::vector<int> cuts;
  for (int i = 1; i < n; ++i) cuts.push_back(i);
  std::shuffle(cuts.begin(), cuts.end(), rng);
  cuts.resize(std::min(runs, n) - 1);
  std::sort(cuts.begin(), cuts.end());
  int previous = 0;
  for (int cut : cuts) {
    river.run_lengths.push_back(std::int16_t(cut - previous));
    previous = cut;
  }
  river.run_lengths.push_back(std::int16_t(n - previous));
  return river;
}

// Reach of 16 lanes; a hand has reach in every lane with probability density.
std::vector<std::vector<float>> MakeReach(std::mt19937& rng, int n, double density) {
  std::uniform_real_distribution<float> value(0.01f, 1.0f);
  std::bernoulli_distribution has(density);
  std::vector<std::vector<float>> reach(16, std::vector<float>(n, 0.0f));
  for (int h = 0; h < n; ++h)
    if (has(rng))
      for (auto& lane : reach) lane[h] = value(rng);
  return reach;
}

std::vector<std::uint16_t> MakeMasks(const River& river, const std::vector<std::vector<float>>& reach) {
  std::vector<std::uint16_t> masks;
  int start = 0;
  for (int length : river.run_lengths) {
    unsigned bits = 0;
    for (int i = 0; i < length; ++i)
      if (reach[0][start + i] != 0.0f) bits |= length > 16 ? 1u : 1u << i;
    masks.push_back(std::uint16_t(bits));
    start += length;
  }
  return masks;
}

struct Timing {
  double ticks_per_lane_hand;
  double ns_per_lane_hand;
};

// Times kernel calls of one kind and width: the fastest of `calls` calls, so that
// calls interrupted on a shared machine do not count, per lane-hand. The lanes are
// refilled from the reach before every call, outside the timed span.
Timing Time(bool showdown, int width, bool rake, const River& river, const std::vector<std::vector<float>>& reach,
            const std::vector<std::uint16_t>& masks, int calls) {
  std::vector<std::vector<float>> lanes = reach;
  std::vector<float*> pointers;
  for (auto& lane : lanes) pointers.push_back(lane.data());
  const std::vector<float> pots(16, 5.0f), rakes(16, 0.03f);
  const double lane_hands = double(width) * river.hands;
  Timing best{1e300, 1e300};
  for (int call = 0; call < calls; ++call) {
    for (int k = 0; k < width; ++k) std::copy(reach[k].begin(), reach[k].end(), lanes[k].begin());
    const auto start_time = std::chrono::steady_clock::now();
    const std::uint64_t start = __rdtsc();
    if (showdown)
      skarvel::eval::EvaluateShowdownBatch(width, pointers.data(), river.hands, river.run_lengths.data(),
                                           river.offsets.data(), pots.data(), rake ? rakes.data() : nullptr,
                                           masks.data());
    else
      skarvel::eval::EvaluateFoldBatch(width, pointers.data(), river.hands, river.offsets.data(), pots.data(),
                                       rake ? rakes.data() : nullptr);
    const std::uint64_t ticks = __rdtsc() - start;
    const auto elapsed = std::chrono::steady_clock::now() - start_time;
    best.ticks_per_lane_hand = std::min(best.ticks_per_lane_hand, double(ticks) / lane_hands);
    best.ns_per_lane_hand =
        std::min(best.ns_per_lane_hand, double(std::chrono::nanoseconds(elapsed).count()) / lane_hands);
  }
  return best;
}

}  // namespace

int main() {
  std::mt19937 rng(2024);
  const River river = MakeRiver(rng, 1081, 136);
  const int widths[] = {1, 2, 4, 8, 16};
  std::printf("Batched river payoff kernels, %d hands in %zu runs, up to %d lanes per call\n", river.hands,
              river.run_lengths.size(), kMaxBatchWidth);
  std::printf("ticks and ns per lane-hand (speed-up per lane-hand against width 1)\n\n");
  for (double density : {1.0, 0.1}) {
    const auto reach = MakeReach(rng, river.hands, density);
    const auto masks = MakeMasks(river, reach);
    for (bool showdown : {true, false}) {
      for (bool rake : {false, true}) {
        std::printf("%-8s %-9s %s reach\n", showdown ? "showdown" : "fold", rake ? "rake" : "no rake",
                    density == 1.0 ? "full" : "sparse (10% of hands)");
        double base = 0;
        for (int width : widths) {
          if (width > kMaxBatchWidth) continue;
          const Timing t = Time(showdown, width, rake, river, reach, masks, 2000);
          if (width == 1) base = t.ns_per_lane_hand;
          std::printf("  width %2d  %7.3f ticks  %7.3f ns  (%.1fx)\n", width, t.ticks_per_lane_hand,
                      t.ns_per_lane_hand, base / t.ns_per_lane_hand);
        }
      }
    }
  }

  std::printf("\nCost per lane-hand by hand count (full reach, no rake, ns)\n");
  std::printf("  hands   showdown w1  showdown w%d   fold w1   fold w%d\n", kMaxBatchWidth, kMaxBatchWidth);
  for (int hands : {135, 270, 540, 1081}) {
    const River part = MakeRiver(rng, hands, std::max(1, hands / 8));
    const auto reach = MakeReach(rng, hands, 1.0);
    const auto masks = MakeMasks(part, reach);
    const int calls = 2000;
    std::printf("  %5d  %11.3f  %11.3f  %8.3f  %8.3f\n", hands,
                Time(true, 1, false, part, reach, masks, calls).ns_per_lane_hand,
                Time(true, kMaxBatchWidth, false, part, reach, masks, calls).ns_per_lane_hand,
                Time(false, 1, false, part, reach, masks, calls).ns_per_lane_hand,
                Time(false, kMaxBatchWidth, false, part, reach, masks, calls).ns_per_lane_hand);
  }

  // Only kernel calls between the two counts.
  const River check = MakeRiver(rng, 1081, 136);
  const auto reach = MakeReach(rng, 1081, 0.5);
  const auto masks = MakeMasks(check, reach);
  std::vector<std::vector<float>> lanes = reach;
  std::vector<float*> pointers;
  for (auto& lane : lanes) pointers.push_back(lane.data());
  const std::vector<float> pots(16, 5.0f), rakes(16, 0.03f);
  const long before = allocations.load();
  for (int width = 1; width <= kMaxBatchWidth; ++width)
    for (bool rake : {false, true}) {
      for (int k = 0; k < width; ++k) std::copy(reach[k].begin(), reach[k].end(), lanes[k].begin());
      skarvel::eval::EvaluateShowdownBatch(width, pointers.data(), 1081, check.run_lengths.data(),
                                           check.offsets.data(), pots.data(), rake ? rakes.data() : nullptr,
                                           masks.data());
      for (int k = 0; k < width; ++k) std::copy(reach[k].begin(), reach[k].end(), lanes[k].begin());
      skarvel::eval::EvaluateFoldBatch(width, pointers.data(), 1081, check.offsets.data(), pots.data(),
                                       rake ? rakes.data() : nullptr);
    }
  const long during = allocations.load() - before;
  std::printf("\nHeap allocations during %d kernel calls (every width, rake on and off): %ld\n",
              4 * kMaxBatchWidth, during);
  return during == 0 ? 0 : 1;
}
