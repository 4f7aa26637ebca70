// The showdown payoff kernel, written once over the lane count. For each lane (a
// showdown terminal with stake p and, with rake, fraction r) and each traverser hand
// h with cards a, b it computes from the opponent's reach, summed over the opponent
// hands that hold neither a nor b:
//   without rake  W(h) - L(h)
//   with rake     (1 - 2r) W(h) - r T(h) - L(h)
// where W, T, L are the pot-scaled reach of weaker, tied and stronger hands. One pass
// builds per-run totals and a compact list of the hands with reach; one (or, with
// rake, two) sweeps along the strength order read every payoff off running sums and
// a per-card table, so the cost is linear in the hand count.
//
// Lanes are evaluated P at a time in vectors (P = 1, 2, 4, 8 or 16); a width that is
// not a power of two runs with spare zero lanes that are never written back.
#pragma once

#include <cassert>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "eval/kernel_args.h"
#include "eval/simd/lane_blocks.h"
#include "eval/simd/lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace skarvel::eval::showdown_detail {

// How a card byte names its card: the batch kernels use 4 x the card number (a byte
// offset into a table of floats), the single-node evaluators the card number.
enum class CardCode { kOffsets, kNumbers };
// Which hands of a run longer than 16 are taken: reach non-zero (batch kernels) or
// greater than zero (single-node evaluators) in some lane.
enum class LongRunTake { kNonZero, kPositive };
// When a call writes zeros instead of evaluating (single-node evaluators only): every
// lane's stake-scaled total of the taken hands is below, or at most, FLT_MIN.
enum class ZeroTest { kNone, kAllBelowFltMin, kAllAtMostFltMin };

struct ShowdownJob {
  const float* const* reach;  // lane arrays of opponent reach; a null array is all zeros
  float* const* out;          // lane arrays for the payoffs (may be the reach arrays)
  const float* stakes;        // one per lane
  const float* rakes;         // one per lane (rake kernels only)
  int hand_count;
  const std::int16_t* run_lengths;
  const std::uint8_t* cards;  // two card bytes per hand
  const std::uint16_t* run_masks;
  ZeroTest zero_test;
};

template <CardCode kCode>
SKARVEL_SIMD_INLINE int CardIndex(std::uint8_t byte) {
  if constexpr (kCode == CardCode::kOffsets)
    return byte >> 2;
  else
    return byte;
}

// The entry of a card in a table of one vector per card. A card offset (4 x the card
// number) times the lane count is the entry's byte offset.
template <CardCode kCode, int P>
SKARVEL_SIMD_INLINE simd::Vec<P>& CardEntry(simd::Vec<P>* table, std::uint8_t byte) {
  if constexpr (kCode == CardCode::kOffsets)
    return *reinterpret_cast<simd::Vec<P>*>(reinterpret_cast<char*>(table) + std::size_t(byte) * P);
  else
    return table[byte];
}

// Hand slots of the hand-major buffer, rounded up to whole blocks of 16.
inline constexpr int kHandSlots = (kMaxRiverHands + 15) / 16 * 16;

template <int P>
struct ShowdownScratch {
  simd::Vec<P> table[52];                     // per card
  simd::Vec<P> hands[P == 1 ? 1 : kHandSlots];  // hand-major reach in, payoffs out
  // Compact list: the taken hands in list order.
  simd::Vec<P> compact_value[kMaxRiverHands];  // stake x reach
  std::uint16_t compact_cards[kMaxRiverHands];
  std::int16_t compact_hand[kMaxRiverHands];
  // Run records: one per run with taken hands or per stretch of runs without.
  simd::Vec<P> run_total[kMaxRiverRuns];
  std::int16_t run_taken[kMaxRiverRuns];  // 0 for a record without reach
  std::int16_t run_length[kMaxRiverRuns];
  int records = 0;
  int compact = 0;
};

// Output of the P == 1 kernels goes straight to the lane; wider kernels fill the
// hand-major buffer and transpose it out at the end.
template <int N, bool kRake, CardCode kCode, LongRunTake kTake, bool kNullLanes>
class ShowdownCore {
  static constexpr int P = simd::PaddedLanes(N);
  using V = simd::Vec<P>;

 public:
  explicit ShowdownCore(const ShowdownJob& job) : job_(job) {}

  void Run() {
    const int n = job_.hand_count;
    if (n <= 0) return;
    assert(n <= kMaxRiverHands);
    const V* reach;
    if constexpr (P == 1) {
      if (job_.reach[0] == nullptr) return WriteZeros();
      reach = job_.reach[0];
      out_ = job_.out[0];
    } else {
      simd::GatherHands<P, N, kNullLanes>(s_.hands, job_.reach, n);
      reach = s_.hands;
      out_ = s_.hands;
    }
    stake_ = simd::FromArray<P>(job_.stakes, N);
    const V taken_total = BuildRuns(reach);
    if (job_.zero_test == ZeroTest::kAllBelowFltMin && simd::AllAbsBelow<P>(taken_total, FLT_MIN))
      return WriteZeros();
    if (job_.zero_test == ZeroTest::kAllAtMostFltMin && simd::AllAbsAtMost<P>(taken_total, FLT_MIN))
      return WriteZeros();
    if constexpr (kRake) {
      RakeUpward();
      RakeDownward();
    } else {
      Sweep(-taken_total);
    }
    if constexpr (P > 1) simd::ScatterHands<P, N>(job_.out, s_.hands, n);
  }

 private:
  V& Table(std::uint8_t byte) { return s_.table[CardIndex<kCode>(byte)]; }
  const std::uint8_t* Cards(int hand) const { return job_.cards + 2 * hand; }

  void WriteZeros() {
    for (int k = 0; k < N; ++k) std::memset(job_.out[k], 0, sizeof(float) * job_.hand_count);
  }

  void Take(int hand, const V& reach, V& run_total) {
    const V value = reach * stake_;
    const std::uint8_t* cards = Cards(hand);
    const int c = s_.compact++;
    s_.compact_value[c] = value;
    std::memcpy(&s_.compact_cards[c], cards, 2);
    s_.compact_hand[c] = std::int16_t(hand);
    run_total += value;
    if constexpr (!kRake) {
      Table(cards[0]) -= value;
      Table(cards[1]) -= value;
    }
  }

  // First pass: compact list and run records. Without rake the table ends up at
  // -A(c) (A(c): the taken value of the hands holding card c). Returns the total A.
  V BuildRuns(const V* reach) {
    for (V& entry : s_.table) entry = simd::Zero<P>();
    V all = simd::Zero<P>();
    const int n = job_.hand_count;
    for (int run = 0, start = 0; start < n; ++run) {
      int length = job_.run_lengths[run];
      assert(length > 0 && run < kMaxRiverRuns);
      if (length <= 0) break;
      if (length > n - start) length = n - start;
      const std::uint16_t mask = job_.run_masks[run];
      const int first_taken = s_.compact;
      V total = simd::Zero<P>();
      if (mask != 0) {
        if (length > kShortRunLimit) {
          for (int h = start; h < start + length; ++h) {
            const bool taken = kTake == LongRunTake::kNonZero ? simd::AnyNonZero<P>(reach[h])
                                                                : simd::AnyPositive<P>(reach[h]);
            if (taken) Take(h, reach[h], total);
          }
        } else {
          // Bits past the run's end would name hands of the next run.
          unsigned bits = mask & ((1u << length) - 1);
          while (bits != 0) {
            const int h = start + __builtin_ctz(bits);
            bits &= bits - 1;
            Take(h, reach[h], total);
          }
        }
      }
      const int taken = s_.compact - first_taken;
      if (taken > 0) {
        AppendRecord(total, taken, length);
        all += total;
      } else if (s_.records > 0 && s_.run_taken[s_.records - 1] == 0) {
        s_.run_length[s_.records - 1] += std::int16_t(length);
      } else {
        AppendRecord(simd::Zero<P>(), 0, length);
      }
      start += length;
    }
    return all;
  }

  void AppendRecord(const V& total, int taken, int length) {
    assert(s_.records < kMaxRiverRuns);
    const int r = s_.records++;
    s_.run_total[r] = total;
    s_.run_taken[r] = std::int16_t(taken);
    s_.run_length[r] = std::int16_t(length);
  }

  void AddCompactToTable(int first, int count) {
    for (int c = first; c < first + count; ++c) {
      const auto* cards = reinterpret_cast<const std::uint8_t*>(&s_.compact_cards[c]);
      Table(cards[0]) += s_.compact_value[c];
      Table(cards[1]) += s_.compact_value[c];
    }
  }

  // out[h] := sum - (table(a) + table(b)) for the hands [first, first + count).
  void WriteDifferences(int first, int count, const V& sum) {
    for (int h = first; h < first + count; ++h) {
      const std::uint8_t* cards = Cards(h);
      out_[h] = sum - (Table(cards[0]) + Table(cards[1]));
    }
  }

  // Second pass without rake. Before a run, sum = 2B - A and table(c) = 2B(c) - A(c)
  // (B: the runs below); adding the run once gives B - U and B(c) - U(c) (U: the runs
  // above), so the written value is W - L, the run's own hands cancelling out.
  void Sweep(const V& all) {
    V sum = all;
    int hand = 0;
    int compact = 0;
    for (int r = 0; r < s_.records; ++r) {
      const int length = s_.run_length[r];
      const int taken = s_.run_taken[r];
      if (taken > 0) {
        AddCompactToTable(compact, taken);
        sum += s_.run_total[r];
        WriteDifferences(hand, length, sum);
        AddCompactToTable(compact, taken);
        sum += s_.run_total[r];
        compact += taken;
      } else {
        WriteDifferences(hand, length, sum);
      }
      hand += length;
    }
  }

  // Rake, upward from the weakest run: (1 - r) W before adding a run, minus r (W + T)
  // after it, the hand's own combination (taken value, 0 when not taken) put back.
  void RakeUpward() {
    const V rake = simd::FromArray<P>(job_.rakes, N);
    const V keep_one = simd::Splat<P>(1.0f) - rake;
    const V keep_two = simd::Splat<P>(1.0f) - (rake + rake);
    V sum = simd::Zero<P>();
    int hand = 0;
    int compact = 0;
    for (int r = 0; r < s_.records; ++r) {
      const int length = s_.run_length[r];
      const int taken = s_.run_taken[r];
      if (taken > 0) {
        for (int h = hand; h < hand + length; ++h) {
          const std::uint8_t* cards = Cards(h);
          out_[h] = keep_one * (sum - Table(cards[0]) - Table(cards[1]));
        }
        AddCompactToTable(compact, taken);
        sum += s_.run_total[r];
        for (int h = hand; h < hand + length; ++h) {
          const std::uint8_t* cards = Cards(h);
          out_[h] += rake * (Table(cards[0]) + Table(cards[1]) - sum);
        }
        for (int c = compact; c < compact + taken; ++c) out_[s_.compact_hand[c]] -= rake * s_.compact_value[c];
        compact += taken;
      } else {
        for (int h = hand; h < hand + length; ++h) {
          const std::uint8_t* cards = Cards(h);
          out_[h] = keep_two * (sum - Table(cards[0]) - Table(cards[1]));
        }
      }
      hand += length;
    }
  }

  // Rake, downward from the strongest run: minus L, the stronger disjoint reach.
  void RakeDownward() {
    for (V& entry : s_.table) entry = simd::Zero<P>();
    V stronger = simd::Zero<P>();
    int hand = job_.hand_count;
    int compact = s_.compact;
    for (int r = s_.records - 1; r >= 0; --r) {
      const int length = s_.run_length[r];
      const int taken = s_.run_taken[r];
      hand -= length;
      for (int h = hand; h < hand + length; ++h) {
        const std::uint8_t* cards = Cards(h);
        out_[h] += Table(cards[0]) + Table(cards[1]) - stronger;
      }
      if (taken > 0) {
        for (int c = compact - 1; c >= compact - taken; --c) {
          const auto* cards = reinterpret_cast<const std::uint8_t*>(&s_.compact_cards[c]);
          Table(cards[0]) += s_.compact_value[c];
          Table(cards[1]) += s_.compact_value[c];
        }
        compact -= taken;
        stronger += s_.run_total[r];
      }
    }
  }

  const ShowdownJob& job_;
  ShowdownScratch<P> s_;
  V stake_;
  V* out_ = nullptr;
};

// kNullLanes: a null reach array reads as zeros (single-node evaluators).
template <int N, bool kRake, CardCode kCode, LongRunTake kTake, bool kNullLanes>
void RunShowdown(const ShowdownJob& job) {
  ShowdownCore<N, kRake, kCode, kTake, kNullLanes>(job).Run();
}

}  // namespace skarvel::eval::showdown_detail

namespace skarvel::eval {

// ShowdownKernelW<N>: the width-N showdown kernel without rake (ShowdownKernelW1 ..
// ShowdownKernelW16); ShowdownKernelRakeW<N> the one with the lanes' rake fractions.
template <int N>
void ShowdownKernelW(const KernelBatchArgs<N>* args) {
  using namespace showdown_detail;
  const ShowdownJob job{args->lanes, args->lanes, args->pot, nullptr, args->hand_count,
                        args->run_lengths, args->card_offsets, args->run_masks, ZeroTest::kNone};
  RunShowdown<N, false, CardCode::kOffsets, LongRunTake::kNonZero, false>(job);
}

template <int N>
void ShowdownKernelRakeW(const KernelBatchArgs<N>* args) {
  using namespace showdown_detail;
  const ShowdownJob job{args->lanes, args->lanes, args->pot, args->rake, args->hand_count,
                        args->run_lengths, args->card_offsets, args->run_masks, ZeroTest::kNone};
  RunShowdown<N, true, CardCode::kOffsets, LongRunTake::kNonZero, false>(job);
}

// The alternative width-1 kernel without rake (eval flag "alt1"): the same payoffs,
// with runs of one and of three hands taken through the lane itself.
void ShowdownKernelAlt1W1(const KernelBatchArgs<1>* args);

}  // namespace skarvel::eval

#pragma GCC diagnostic pop
