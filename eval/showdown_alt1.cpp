// The alternative width-1 showdown kernel without rake. Same payoffs as
// ShowdownKernelW<1>; it uses the lane as scratch: the first pass writes the taken
// values of every short run back into the lane (0 for a hand that is not taken), a run
// of one hand keeps no compact entry, and a run of three hands reads its values back
// from the lane.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "eval/showdown_kernel.h"

namespace skarvel::eval {

namespace {

// Computes each hand's payoff, weaker minus stronger opponent reach times the stake, in two passes
// over a single lane. The first pass subtracts every taken value from a per-card table and from a
// running sum, and logs one record per run with reach or per stretch of runs without. The second
// walks those records in hand order and adds each run back twice, once before and once after its
// payoffs are written, so the run itself cancels out. Cursors for hands and compact entries must
// advance exactly as the first pass laid them down.
struct Alt1Scratch {
  float table[52];
  float compact_value[kMaxRiverHands];
  std::uint16_t compact_cards[kMaxRiverHands];
  float run_total[kMaxRiverRuns];
  std::int16_t run_taken[kMaxRiverRuns];
  std::int16_t run_length[kMaxRiverRuns];
  int records = 0;
  int compact = 0;

  // Card bytes are 4 x the card number, so the shift recovers the index: byte 204 gives entry 51.
  float& Table(std::uint8_t offset) { return table[offset >> 2]; }

  void AppendRecord(float total, int taken, int length) {
    assert(records < kMaxRiverRuns);
    run_total[records] = total;
    run_taken[records] = std::int16_t(taken);
    run_length[records] = std::int16_t(length);
    ++records;
  }

  void AddCompactToTable(int first, int count) {
    for (int c = first; c < first + count; ++c) {
      const auto* cards = reinterpret_cast<const std::uint8_t*>(&compact_cards[c]);
      Table(cards[0]) += compact_value[c];
      Table(cards[1]) += compact_value[c];
    }
  }
};

}  // namespace

void ShowdownKernelAlt1W1(const KernelBatchArgs<1>* args) {
  const int n = args->hand_count;
  if (n <= 0) return;
  assert(n <= kMaxRiverHands);
  float* lane = args->lanes[0];
  const std::uint8_t* offsets = args->card_offsets;
  const float stake = args->pot[0];
  Alt1Scratch s;
  std::memset(s.table, 0, sizeof s.table);
  float sum = 0.0f;

  for (int run = 0, start = 0; start < n; ++run) {
    int length = args->run_lengths[run];
    assert(length > 0 && run < kMaxRiverRuns);
    if (length <= 0) break;
    // The last run is cut at the hand count, so the records never cover more than n hands.
    if (length > n - start) length = n - start;
    const std::uint16_t mask = args->run_masks[run];
    int taken = 0;
    float total = 0.0f;
    auto take = [&](int h, float reach) {
      const float value = stake * reach;
      const std::uint8_t* cards = offsets + 2 * h;
      total += value;
      s.Table(cards[0]) -= value;
      s.Table(cards[1]) -= value;
      // A single-hand run needs no entry because its run total already is the hand's value.
      if (length != 1) {
        s.compact_value[s.compact] = value;
        std::memcpy(&s.compact_cards[s.compact], cards, 2);
        ++s.compact;
      }
      ++taken;
      return value;
    };
    if (mask != 0) {
      if (length > kShortRunLimit) {
        for (int h = start; h < start + length; ++h)
          if (lane[h] != 0.0f) take(h, lane[h]);
      } else {
        // For length 3 run_bits is 0b111, so mask 0b1101 gives bits 0b101: the first and third
        // hands are taken and the second is zeroed.
        const unsigned run_bits = (1u << length) - 1;
        unsigned bits = mask & run_bits;
        // A hand that is not taken counts as zero reach in the second pass.
        for (unsigned rest = ~bits & run_bits; rest != 0; rest &= rest - 1) lane[start + __builtin_ctz(rest)] = 0.0f;
        while (bits != 0) {
          const int h = start + __builtin_ctz(bits);
          bits &= bits - 1;
          lane[h] = take(h, lane[h]);
        }
      }
    }
    if (taken > 0) {
      s.AppendRecord(total, taken, length);
      sum -= total;
    } else if (s.records > 0 && s.run_taken[s.records - 1] == 0) {
      // Only runs without reach are merged, so a record with taken hands keeps its own run's
      // length, which the tests for 1 and 3 below rely on.
      s.run_length[s.records - 1] += std::int16_t(length);
    } else {
      s.AppendRecord(0.0f, 0, length);
    }
    start += length;
  }

  auto write_differences = [&](int first, int count) {
    for (int h = first; h < first + count; ++h) {
      const std::uint8_t* cards = offsets + 2 * h;
      lane[h] = sum - (s.Table(cards[0]) + s.Table(cards[1]));
    }
  };
  // Two single-hand runs with disjoint cards and values 1 and 3 start with sum -4; the weaker gets
  // -4 - 1 + 2 = -3, sum becomes -2, and the stronger gets -2 - 3 + 6 = 1.
  int hand = 0;
  int compact = 0;
  for (int r = 0; r < s.records; ++r) {
    const int length = s.run_length[r];
    const int taken = s.run_taken[r];
    const float total = s.run_total[r];
    // Tested before the lengths, since a stretch without reach may also be 1 or 3 hands long.
    if (taken == 0) {
      write_differences(hand, length);
    } else if (length == 1) {
      const std::uint8_t* cards = offsets + 2 * hand;
      // Adding the hand once would raise sum by total and both card entries by total, a net change
      // of -total, so the table need not be touched first.
      lane[hand] = sum - total - (s.Table(cards[0]) + s.Table(cards[1]));
      s.Table(cards[0]) += 2.0f * total;
      s.Table(cards[1]) += 2.0f * total;
      sum += 2.0f * total;
    } else if (length == 3) {
      // Copied out first because the payoffs overwrite these lane slots while the values are still
      // needed for the second addition.
      const float values[3] = {lane[hand], lane[hand + 1], lane[hand + 2]};
      for (int i = 0; i < 3; ++i) {
        const std::uint8_t* cards = offsets + 2 * (hand + i);
        s.Table(cards[0]) += values[i];
        s.Table(cards[1]) += values[i];
      }
      // A separate loop, since hands of one run can share a card and each payoff needs all three
      // values in the table.
      for (int i = 0; i < 3; ++i) {
        const std::uint8_t* cards = offsets + 2 * (hand + i);
        lane[hand + i] = (sum + total) - (s.Table(cards[0]) + s.Table(cards[1]));
      }
      for (int i = 0; i < 3; ++i) {
        const std::uint8_t* cards = offsets + 2 * (hand + i);
        s.Table(cards[0]) += values[i];
        s.Table(cards[1]) += values[i];
      }
      sum += 2.0f * total;
      // The first pass still appended this run's entries, so the cursor has to step over them.
      compact += taken;
    } else {
      s.AddCompactToTable(compact, taken);
      sum += total;
      write_differences(hand, length);
      s.AddCompactToTable(compact, taken);
      sum += total;
      compact += taken;
    }
    hand += length;
  }
}

}  // namespace skarvel::eval
