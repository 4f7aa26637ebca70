/*
 * Works out how much opponent reach each hand can meet once card conflicts are removed, and uses
 * it to scale, total or average per-hand values. It does so in two ways: a direct scan over card
 * masks, quadratic in the number of hands, and a linear method that builds per-card sums once and
 * corrects each hand from them. Sums are kept in double, and results are rounded to float when
 * stored in a buffer.
 */
#include "eval/reach_sums.h"

#include <algorithm>

namespace skarvel::eval {

namespace {

// Entry i of a buffer, zero without data or past its count.
double At(const FloatBuffer* buffer, int i) {
  return buffer != nullptr && buffer->data != nullptr && i < buffer->count ? buffer->data[i] : 0.0;
}

bool HasData(const FloatBuffer* buffer) { return buffer != nullptr && buffer->data != nullptr; }

// Makes out an empty buffer (zeros) of count n.
void MakeEmpty(FloatBuffer* out, int n) {
  // The count is set after Release, so it holds whatever Release leaves there. A buffer with a
  // count but no data stands for that many zeros.
  out->Release();
  out->count = n;
}

// The reach of the hands sharing no card with hand i, summed directly.
double DisjointReach(const FloatBuffer* reach, const std::vector<cards::CardMask>& hands, int i) {
  // Hand i shares its cards with itself, so the mask test leaves out its own reach as well. The
  // index i must lie inside hands; opponent hands past the reach count add nothing.
  if (!HasData(reach)) return 0.0;
  const int n = std::min<int>(int(hands.size()), reach->count);
  const cards::CardMask own = hands[i];
  double sum = 0.0;
  for (int j = 0; j < n; ++j)
    if ((hands[j] & own) == 0) sum += reach->data[j];
  return sum;
}

// T and the per-card sums S[c] of the reach, over the hands of the list.
struct CardSums {
  double total = 0.0;
  double per_card[52] = {};
};

// Each hand enters the total once and two card entries, one per byte of its pair. Both bytes index
// a 52-entry array, so they must be below 52.
CardSums SumByCard(const FloatBuffer* reach, int hand_count, const std::uint16_t* card_pairs) {
  CardSums sums;
  if (!HasData(reach)) return sums;
  const int n = std::min(hand_count, reach->count);
  for (int j = 0; j < n; ++j) {
    const double r = reach->data[j];
    sums.total += r;
    sums.per_card[card_pairs[j] & 0xFF] += r;
    sums.per_card[card_pairs[j] >> 8] += r;
  }
  return sums;
}

// Subtracting both card sums removes hand j twice, so its reach is added back once. This relies on
// no other hand in the list holding the same two cards. With reach 0.5 on cards {0, 1}, 0.25 on
// {0, 2} and 1 on {3, 4}, the first hand gets 0.5 + 1.75 - 0.75 - 0.5 = 1.
double Unblocked(const CardSums& sums, const FloatBuffer* reach, const std::uint16_t* card_pairs, int j) {
  return At(reach, j) + sums.total - sums.per_card[card_pairs[j] & 0xFF] - sums.per_card[card_pairs[j] >> 8];
}

}  // namespace

void NonConflictingReachSums(FloatBuffer* ratio_out, FloatBuffer* weight_out, const FloatBuffer* values,
                             const FloatBuffer* opp_reach, const FloatBuffer* weights,
                             const std::vector<cards::CardMask>& hands, double x) {
  const int n = int(hands.size());
  const int ratio_count = values != nullptr ? values->count : 0;
  const int weight_count = weights != nullptr ? weights->count : 0;
  const bool ratios = HasData(values) && HasData(opp_reach);
  const bool weighted = HasData(weights) && HasData(opp_reach);
  if (ratios)
    ratio_out->Resize(ratio_count, false);
  else
    MakeEmpty(ratio_out, ratio_count);
  if (weighted)
    weight_out->Resize(weight_count, false);
  else
    MakeEmpty(weight_out, weight_count);
  if (!ratios && !weighted) return;
  // The two outputs may differ in length, so the loop runs to the longer one and each write checks
  // its own count. Entries past the hand list use s = 0 and come out as zero.
  for (int i = 0; i < std::max(ratio_count, weight_count); ++i) {
    const double s = i < n ? DisjointReach(opp_reach, hands, i) : 0.0;
    if (ratios && i < ratio_count) ratio_out->data[i] = s > 0.0 ? float(values->data[i] / s) : 0.0f;
    if (weighted && i < weight_count) weight_out->data[i] = float(s * x * weights->data[i]);
  }
}

double WeightByUnblockedReach(FloatBuffer* out, const FloatBuffer* opp_reach, const FloatBuffer* weights,
                              const std::vector<cards::CardMask>& hands, const std::uint16_t* card_pairs,
                              double scale) {
  const int n = int(hands.size());
  const int count = weights != nullptr ? weights->count : 0;
  // The sums are taken before the data check, so the total reach is returned even when the weights
  // have no data.
  const CardSums sums = SumByCard(opp_reach, n, card_pairs);
  if (!HasData(weights) || !HasData(opp_reach)) {
    MakeEmpty(out, count);
    return sums.total;
  }
  out->Resize(count, false);
  for (int j = 0; j < count; ++j)
    out->data[j] = j < n ? float(Unblocked(sums, opp_reach, card_pairs, j) * (weights->data[j] * scale)) : 0.0f;
  return sums.total;
}

double WeightedUnblockedReachTotal(const FloatBuffer* opp_reach, const FloatBuffer* weights,
                                   const std::vector<cards::CardMask>& hands, const std::uint16_t* card_pairs,
                                   double x) {
  if (!HasData(weights) || !HasData(opp_reach)) return 0.0;
  const int n = std::min<int>(int(hands.size()), weights->count);
  // The sums cover the whole hand list, not just the n weighted hands, because hands past the end
  // of the weights still count as opponent reach.
  const CardSums sums = SumByCard(opp_reach, int(hands.size()), card_pairs);
  double total = 0.0;
  for (int j = 0; j < n; ++j) total += Unblocked(sums, opp_reach, card_pairs, j) * (weights->data[j] * x);
  return total;
}

double PairWeightedMean(const FloatBuffer* values, const FloatBuffer* weights, const FloatBuffer* opp_reach,
                        const std::vector<cards::CardMask>& hands) {
  const int n = int(hands.size());
  double numerator = 0.0;
  double denominator = 0.0;
  for (int i = 0; i < n; ++i) {
    const double w = At(weights, i);
    // This product is rounded to float before it is added in double; multiplying in double would
    // change the low digits of the result.
    numerator += double(float(w) * float(At(values, i)));
    denominator += DisjointReach(opp_reach, hands, i) * w;
  }
  return denominator != 0.0 ? numerator * (1.0 / denominator) : 0.0;
}

}  // namespace skarvel::eval
