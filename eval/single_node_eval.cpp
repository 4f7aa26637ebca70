/*
 * Computes river payoffs from per-card reach sums, so that the reach blocked by a hand's two cards
 * is looked up instead of found by comparing pairs of hands. Plain folds go to the fold kernel as
 * a single lane. The river evaluators first walk the runs, gathering card sums and a compact list
 * of taken hands, then sweep the runs from weakest to strongest, updating the sums as they go.
 * Card pairs, run lengths and thread masks must all describe the same hand order.
 */
#include "eval/single_node_eval.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "eval/fold_kernel.h"
#include "eval/kernel_args.h"
#include "eval/run_masks.h"

namespace skarvel::eval {

namespace {

void Zero(float* out, int n) { std::memset(out, 0, sizeof(float) * n); }

int Low(std::uint16_t pair) { return pair & 0xFF; }
int High(std::uint16_t pair) { return pair >> 8; }

// The run descriptors and compact list of the showdown side: one descriptor per run
// with taken hands or per stretch of runs without; the taken hands in list order.
struct ShowdownRuns {
  float total[kMaxRiverRuns];  // stake x the run's taken reach
  std::int16_t taken[kMaxRiverRuns];
  std::int16_t length[kMaxRiverRuns];
  float value[kMaxRiverHands];  // stake x reach
  std::uint16_t pair[kMaxRiverHands];
  std::int16_t hand[kMaxRiverHands];
  int records = 0;
  int compact = 0;

  // Must be called in ascending hand order, since the sweep matches compact entries to hands with
  // one forward cursor.
  void Take(int h, float stake, float reach, std::uint16_t card_pair) {
    value[compact] = stake * reach;
    pair[compact] = card_pair;
    hand[compact] = std::int16_t(h);
    ++compact;
  }
  // Closes the run whose taken hands start at compact entry first_taken. Neighbouring runs without
  // taken hands share one descriptor, because the sweep's sums do not change across them: empty
  // runs of 3 and 5 hands become one stretch of 8.
  void EndRun(int first_taken, float stake, float run_sum, int run_length) {
    const int count = compact - first_taken;
    if (count > 0) {
      Append(stake * run_sum, count, run_length);
    } else if (records > 0 && taken[records - 1] == 0) {
      length[records - 1] += std::int16_t(run_length);
    } else {
      Append(0.0f, 0, run_length);
    }
  }
  void Append(float run_total, int count, int run_length) {
    assert(records < kMaxRiverRuns);
    total[records] = run_total;
    taken[records] = std::int16_t(count);
    length[records] = std::int16_t(run_length);
    ++records;
  }
  void AddCompact(float* table, int first, int count) const {
    for (int c = first; c < first + count; ++c) {
      table[Low(pair[c])] += value[c];
      table[High(pair[c])] += value[c];
    }
  }
};

// A run's length, cut to the hands that remain (lengths are trusted to be positive
// and to add up to the hand count; this keeps a bad list inside the arrays).
int RunLength(const std::int16_t* run_lengths, int run, int start, int n) {
  const int length = run_lengths[run];
  assert(length > 0 && run < kMaxRiverRuns);
  return length < n - start ? length : n - start;
}

// Second pass of the showdown side over the descriptors: before a run, sum = stake x
// (2B - A) and table(c) = stake x (2B(c) - A(c)); adding the run once makes the
// written value stake x (W - L). visit(h, taken_reach_index) sees every hand with the
// index of its compact entry, or -1 when it is not taken.
template <class Visit>
void ShowdownSweep(const ShowdownRuns& runs, float* table, float sum, const std::uint16_t* card_pairs,
                   float* out_showdown, Visit visit) {
  int h = 0;
  int compact = 0;
  for (int r = 0; r < runs.records; ++r) {
    const int length = runs.length[r];
    const int taken = runs.taken[r];
    if (taken > 0) {
      // First add: the run's weight goes from -1 (stronger) to 0 (tied). With stake 2 and
      // card-disjoint runs of reach 1, 3 and 4, sum starts at -16 and is -12 before the second
      // run; adding 6 gives -6, which is 2 x (1 - 4).
      runs.AddCompact(table, compact, taken);
      sum += runs.total[r];
    }
    int next = compact;
    for (int i = h; i < h + length; ++i) {
      const std::uint16_t pair = card_pairs[i];
      // Hand i's own reach needs no correction: while its run is being written it weighs 0 in the
      // sum and in both card entries.
      out_showdown[i] = sum - (table[Low(pair)] + table[High(pair)]);
      const bool is_taken = next < compact + taken && runs.hand[next] == i;
      visit(i, is_taken ? next : -1);
      if (is_taken) ++next;
    }
    if (taken > 0) {
      // Second add: the run now weighs +1, as weaker, for the runs that follow. It must wait until
      // the whole run is written, or ties would count as wins.
      runs.AddCompact(table, compact, taken);
      sum += runs.total[r];
      compact += taken;
    }
    h += length;
  }
}

}  // namespace

void FoldNodeValue(float* out, const float* opp_reach, int hand_count, const std::uint8_t* card_pairs, float payoff) {
  if (hand_count <= 0) return;
  using namespace fold_detail;
  const float* reach[1] = {opp_reach};
  float* outs[1] = {out};
  const FoldJob job{reach, outs, &payoff, hand_count, card_pairs, FoldZeroTest::kAllAtMostFltMin};
  FoldOneLane<true, CardCode::kNumbers>(job);
}

void FoldNodeValueRake(float* out, const float* opp_reach, int hand_count, const std::uint8_t* card_pairs,
                       float payoff, float rake) {
  // A payoff of 10 at rake 0.05 becomes 10 - 2 x 0.05 x 10 = 9; a zero or negative payoff passes
  // unchanged.
  if (payoff > 0.0f) payoff = payoff - 2.0f * rake * payoff;
  FoldNodeValue(out, opp_reach, hand_count, card_pairs, payoff);
}

void ShowdownAndFoldValue(float* out_showdown, float* out_fold, const float* opp_reach, int hand_count,
                          const std::int16_t* run_lengths, const std::uint16_t* card_pairs, float stake,
                          float fold_payoff) {
  const int n = hand_count;
  if (n <= 0) return;
  if (opp_reach == nullptr) {
    Zero(out_showdown, n);
    Zero(out_fold, n);
    return;
  }
  assert(n <= kMaxRiverHands);
  const std::uint16_t* masks = ThreadRunMasks();
  float reach_by_card[52] = {};
  float total = 0.0f;
  ShowdownRuns runs;
  auto take = [&](int h, float& run_sum) {
    const float r = opp_reach[h];
    reach_by_card[Low(card_pairs[h])] += r;
    reach_by_card[High(card_pairs[h])] += r;
    run_sum += r;
    runs.Take(h, stake, r, card_pairs[h]);
  };
  for (int run = 0, start = 0; start < n; ++run) {
    const int length = RunLength(run_lengths, run, start, n);
    if (length <= 0) break;
    const int first_taken = runs.compact;
    float run_sum = 0.0f;
    if (masks[run] != 0) {
      // A 16-bit mask cannot name every hand of a longer run, so there it only tells whether the
      // run is looked at.
      if (length > kShortRunLimit) {
        for (int h = start; h < start + length; ++h)
          if (opp_reach[h] > 0.0f) take(h, run_sum);
      } else {
        // Bit k stands for hand start + k. For length 3, a mask of binary 1101 is cut to 101 and
        // takes hands start and start + 2. Reach is not tested here, so the mask alone decides.
        // Clearing the lowest set bit each round keeps the hands ascending.
        for (unsigned bits = masks[run] & ((1u << length) - 1); bits != 0; bits &= bits - 1)
          take(start + __builtin_ctz(bits), run_sum);
      }
    }
    if (runs.compact > first_taken) total += run_sum;
    runs.EndRun(first_taken, stake, run_sum, length);
    start += length;
  }
  if (std::fabs(total) <= FLT_MIN) {
    Zero(out_showdown, n);
    Zero(out_fold, n);
    return;
  }
  float showdown_table[52], fold_table[52];
  for (int c = 0; c < 52; ++c) {
    // State before the first run: nothing is weaker yet, so all reach weighs -stake.
    showdown_table[c] = -stake * reach_by_card[c];
    fold_table[c] = -fold_payoff * reach_by_card[c];
  }
  const float fold_base = fold_payoff * total;
  ShowdownSweep(runs, showdown_table, -stake * total, card_pairs, out_showdown, [&](int h, int taken) {
    const std::uint16_t pair = card_pairs[h];
    // A hand the masks left out has no own reach to put back.
    const float own = taken >= 0 ? fold_payoff * opp_reach[h] : 0.0f;
    // Hand h's own reach is in the total once but in both card entries, so it is put back once.
    // With payoff 2, total 10, card sums 3 and 4 and own reach 1: 20 - 6 - 8 + 2 = 8.
    out_fold[h] = fold_base + fold_table[Low(pair)] + fold_table[High(pair)] + own;
  });
}

void ShowdownAndFoldValueDual(float* out_showdown, float* out_fold, const float* reach_a, const float* reach_b,
                              int hand_count, const std::int16_t* run_lengths, float stake, float fold_payoff,
                              const std::uint16_t* card_pairs) {
  const int n = hand_count;
  if (n <= 0) return;
  if (reach_a == nullptr && reach_b == nullptr) {
    Zero(out_showdown, n);
    Zero(out_fold, n);
    return;
  }
  assert(n <= kMaxRiverHands);
  const std::uint16_t* masks = ThreadRunMasks();
  float reach_by_card[52] = {};
  float fold_by_card[52] = {};
  float total = 0.0f;
  float fold_total = 0.0f;
  ShowdownRuns runs;
  // Counts the runs walked here, so that the fold loop below repeats the same partition.
  int run_count = 0;
  for (int run = 0, start = 0; start < n; ++run, ++run_count) {
    const int length = RunLength(run_lengths, run, start, n);
    if (length <= 0) break;
    const int first_taken = runs.compact;
    float run_sum = 0.0f;
    if (masks[run] != 0) {
      for (int h = start; h < start + length; ++h) {
        const std::uint16_t pair = card_pairs[h];
        const float a = reach_a != nullptr ? reach_a[h] : 0.0f;
        if (a > 0.0f) {
          reach_by_card[Low(pair)] += a;
          reach_by_card[High(pair)] += a;
          run_sum += a;
          runs.Take(h, stake, a, pair);
        }
        const float b = reach_b != nullptr ? reach_b[h] : 0.0f;
        if (b > 0.0f) {
          // Scaled on entry, unlike reach_a, so the fold sums are already payoffs when they are
          // tested and read below.
          const float v = fold_payoff * b;
          fold_by_card[Low(pair)] += v;
          fold_by_card[High(pair)] += v;
          fold_total += v;
        }
      }
    }
    if (runs.compact > first_taken) total += run_sum;
    runs.EndRun(first_taken, stake, run_sum, length);
    start += length;
  }
  // One side above the threshold is enough to go on, so a null reach on one side does not blank
  // the other.
  if (std::fmax(std::fabs(stake * total), std::fabs(fold_total)) <= FLT_MIN) {
    Zero(out_showdown, n);
    Zero(out_fold, n);
    return;
  }
  float showdown_table[52];
  for (int c = 0; c < 52; ++c) showdown_table[c] = -stake * reach_by_card[c];
  ShowdownSweep(runs, showdown_table, -stake * total, card_pairs, out_showdown, [](int, int) {});
  // Fold side: the reach counted above, which skips runs whose mask is 0.
  for (int run = 0, start = 0; run < run_count; ++run) {
    const int length = RunLength(run_lengths, run, start, n);
    const bool counted = masks[run] != 0 && reach_b != nullptr;
    for (int h = start; h < start + length; ++h) {
      const std::uint16_t pair = card_pairs[h];
      // Must use the same conditions and product as the first pass, or the amount put back would
      // differ from the one in the card sums.
      const float own = counted && reach_b[h] > 0.0f ? fold_payoff * reach_b[h] : 0.0f;
      out_fold[h] = own + fold_total - (fold_by_card[Low(pair)] + fold_by_card[High(pair)]);
    }
    start += length;
  }
}

}  // namespace skarvel::eval
