// Synthetic river hand lists for the payoff-kernel tests: distinct random card pairs
// that avoid a random five-card board, cut into random strength runs, with random
// opponent reach per lane, and a direct double-precision oracle summing over every
// pair of hands.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace skarvel::eval::testing {

struct SyntheticRiver {
  std::vector<std::uint8_t> cards;    // two card numbers per hand
  std::vector<std::uint8_t> offsets;  // two bytes per hand, 4 x the card number
  std::vector<std::int16_t> run_lengths;
  std::vector<int> run_of;   // run index of each hand
  std::vector<int> run_start;
  int hand_count = 0;

  int RunCount() const { return int(run_lengths.size()); }
  const std::uint16_t* Pairs() const { return reinterpret_cast<const std::uint16_t*>(cards.data()); }
  bool Conflict(int a, int b) const {
    const std::uint8_t* x = &cards[2 * a];
    const std::uint8_t* y = &cards[2 * b];
    return x[0] == y[0] || x[0] == y[1] || x[1] == y[0] || x[1] == y[1];
  }
};

// Sets the hand list's runs from the given lengths (adding up to hand_count).
inline void SetRuns(SyntheticRiver& river, const std::vector<int>& lengths) {
  river.run_lengths.clear();
  river.run_of.assign(river.hand_count, 0);
  river.run_start.clear();
  int hand = 0;
  for (int length : lengths) {
    river.run_start.push_back(hand);
    for (int i = 0; i < length; ++i) river.run_of[hand + i] = int(river.run_lengths.size());
    river.run_lengths.push_back(std::int16_t(length));
    hand += length;
  }
}

// Random lengths: `runs` positive parts of n (runs <= n).
inline std::vector<int> RandomRunLengths(std::mt19937& rng, int n, int runs) {
  std::vector<int> cuts(n - 1);
  for (int i = 0; i < n - 1; ++i) cuts[i] = i + 1;
  std::shuffle(cuts.begin(), cuts.end(), rng);
  cuts.resize(runs - 1);
  std::sort(cuts.begin(), cuts.end());
  std::vector<int> lengths;
  int previous = 0;
  for (int cut : cuts) {
    lengths.push_back(cut - previous);
    previous = cut;
  }
  lengths.push_back(n - previous);
  return lengths;
}

// n distinct card pairs avoiding a random board (n <= 1081), in random order.
inline SyntheticRiver RandomHands(std::mt19937& rng, int n) {
  std::vector<int> deck(52);
  for (int c = 0; c < 52; ++c) deck[c] = c;
  std::shuffle(deck.begin(), deck.end(), rng);
  deck.resize(47);  // the other five cards are the board
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < 47; ++i)
    for (int j = i + 1; j < 47; ++j) pairs.emplace_back(deck[i], deck[j]);
  std::shuffle(pairs.begin(), pairs.end(), rng);
  SyntheticRiver river;
  river.hand_count = n;
  for (int h = 0; h < n; ++h) {
    const bool swap = rng() & 1;  // which card stands first does not matter
    const int a = swap ? pairs[h].second : pairs[h].first;
    const int b = swap ? pairs[h].first : pairs[h].second;
    river.cards.push_back(std::uint8_t(a));
    river.cards.push_back(std::uint8_t(b));
    river.offsets.push_back(std::uint8_t(4 * a));
    river.offsets.push_back(std::uint8_t(4 * b));
  }
  return river;
}

// A random river list of n hands in a random number of runs (at most 136).
inline SyntheticRiver RandomRiver(std::mt19937& rng, int n) {
  SyntheticRiver river = RandomHands(rng, n);
  const int most = std::min(136, n);
  const int runs = std::uniform_int_distribution<int>(1, most)(rng);
  SetRuns(river, RandomRunLengths(rng, n, runs));
  return river;
}

// Lanes of opponent reach: each hand has reach with probability density (a value in
// (0, 1]), zero otherwise.
inline std::vector<std::vector<float>> RandomReach(std::mt19937& rng, int lanes, int n, double density) {
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::bernoulli_distribution has(density);
  std::vector<std::vector<float>> reach(lanes, std::vector<float>(n, 0.0f));
  for (auto& lane : reach)
    for (float& x : lane)
      if (has(rng)) x = 1.0f - value(rng);
  return reach;
}

// Masks that follow the contract for the given lanes. With loose, short runs get every
// bit set (also bits past the run's end) and long runs with reach a random non-zero
// mask.
inline std::vector<std::uint16_t> ContractMasks(const SyntheticRiver& river,
                                                const std::vector<std::vector<float>>& lanes, bool loose) {
  std::vector<std::uint16_t> masks(river.RunCount() + 2, 0);
  for (int r = 0; r < river.RunCount(); ++r) {
    const int start = river.run_start[r];
    const int length = river.run_lengths[r];
    unsigned bits = 0;
    bool any = false;
    for (int i = 0; i < length; ++i)
      for (const auto& lane : lanes)
        if (lane[start + i] != 0.0f) {
          any = true;
          if (i < 16) bits |= 1u << i;
        }
    if (length <= 16)
      masks[r] = std::uint16_t(loose ? 0xFFFF : bits);
    else
      masks[r] = any ? std::uint16_t(loose ? 0x8421 : 1) : 0;
  }
  return masks;
}

// Whether the kernels take hand h under the masks (reach of the lanes for long runs).
inline bool Taken(const SyntheticRiver& river, const std::vector<std::uint16_t>& masks,
                  const std::vector<std::vector<float>>& lanes, int h) {
  const int r = river.run_of[h];
  if (masks[r] == 0) return false;
  const int length = river.run_lengths[r];
  if (length <= 16) return (masks[r] >> (h - river.run_start[r])) & 1;
  for (const auto& lane : lanes)
    if (lane[h] != 0.0f) return true;
  return false;
}

// Reach of one lane against each hand, split by strength: weaker, tied (own hand
// excluded) and stronger card-disjoint reach, summed in double over every pair.
struct ReachSplit {
  std::vector<double> weaker, tied, stronger;
  double total = 0;  // the lane's whole reach, for tolerances
};

inline ReachSplit OracleSplit(const SyntheticRiver& river, const std::vector<double>& reach) {
  const int n = river.hand_count;
  ReachSplit split{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), 0};
  for (int o = 0; o < n; ++o) split.total += std::fabs(reach[o]);
  for (int h = 0; h < n; ++h) {
    const int rh = river.run_of[h];
    for (int o = 0; o < n; ++o) {
      if (o == h || reach[o] == 0 || river.Conflict(h, o)) continue;
      const int ro = river.run_of[o];
      (ro < rh ? split.weaker : ro == rh ? split.tied : split.stronger)[h] += reach[o];
    }
  }
  return split;
}

// Showdown payoff of hand h: stake x (W - L) without rake (rake < 0), stake x
// ((1 - 2r) W - r T - L) with rake r.
inline double OracleShowdown(const ReachSplit& split, int h, double stake, double rake) {
  if (rake < 0) return stake * (split.weaker[h] - split.stronger[h]);
  return stake * ((1 - 2 * rake) * split.weaker[h] - rake * split.tied[h] - split.stronger[h]);
}

// Fold payoff of every hand for one lane: payoff x the reach of the disjoint hands.
inline std::vector<double> OracleFold(const SyntheticRiver& river, const std::vector<double>& reach, double payoff) {
  const int n = river.hand_count;
  std::vector<double> out(n, 0.0);
  for (int h = 0; h < n; ++h) {
    double sum = 0;
    for (int o = 0; o < n; ++o)
      if (o != h && !river.Conflict(h, o)) sum += reach[o];
    out[h] = payoff * sum;
  }
  return out;
}

// Tolerance for a float result whose terms add up to `magnitude` in absolute value.
inline double Tolerance(double magnitude) { return 1e-5 * magnitude + 1e-6; }

}  // namespace skarvel::eval::testing
