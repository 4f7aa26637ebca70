/*
 * Numbers the suits by their role on the board, so that boards differing only in suit names can
 * share one form, and moves ranges to match. The flop is numbered first, then the turn, the river
 * and the leftover suits. Ranges must be relabelled with the same dealt cards as the board, since
 * a turn or river card can change the numbering.
 */
#include "cards/suit_isomorphism.h"

namespace skarvel::cards {
namespace {

constexpr std::uint8_t kUnassigned = 255;

CardMask SuitField(CardMask cards, int suit) { return (cards >> (kRankCount * suit)) & 0x1fff; }

}  // namespace

SuitPermutation CanonicalSuitPermutation(CardMask& flop, CardMask& turn, CardMask& river) {
  SuitPermutation perm = {kUnassigned, kUnassigned, kUnassigned, kUnassigned};
  int counts[kSuitCount];
  int present = 0;
  for (int s = 0; s < kSuitCount; ++s) {
    counts[s] = CardCount(SuitField(flop, s));
    present += counts[s] > 0;
  }
  std::uint8_t next = 0;
  // For suit counts {0, 1, 0, 2}, suit 3 becomes 0 and suit 1 becomes 1. A turn card of suit 2
  // then makes that suit 2, and suit 0 is left with 3.
  if (present == 1 || present == 2) {
    int most = -1;
    for (int s = 0; s < kSuitCount; ++s)
      if (counts[s] > 0 && (most < 0 || counts[s] > counts[most])) most = s;
    perm[most] = next++;
    if (present == 2) {
      int fewest = -1;
      for (int s = 0; s < kSuitCount; ++s)
        if (counts[s] > 0 && perm[s] == kUnassigned && (fewest < 0 || counts[s] < counts[fewest])) fewest = s;
      perm[fewest] = next++;
    }
  } else {
    for (int s = 0; s < kSuitCount; ++s)
      if (counts[s] > 0) perm[s] = next++;
  }
  for (CardMask dealt : {turn, river}) {
    if (dealt == 0) continue;
    int suit = CardSuit(std::countr_zero(dealt));
    if (perm[suit] == kUnassigned) perm[suit] = next++;
  }
  // This completes the permutation: RelabelCards shifts by 13 times each entry, so none may stay
  // kUnassigned, not even for a suit without cards.
  for (int s = 0; s < kSuitCount; ++s)
    if (perm[s] == kUnassigned) perm[s] = next++;

  flop = RelabelCards(flop, perm);
  turn = RelabelCards(turn, perm);
  river = RelabelCards(river, perm);
  return perm;
}

// Card numbers outside 0..51 count as absent, and the relabelled masks are local copies.
SuitPermutation CanonicalSuitPermutationOf(CardMask flop, int turn_card, int river_card) {
  CardMask turn = turn_card >= 0 && turn_card < kCardCount ? CardBit(turn_card) : 0;
  CardMask river = river_card >= 0 && river_card < kCardCount ? CardBit(river_card) : 0;
  return CanonicalSuitPermutation(flop, turn, river);
}

// The permutation is one to one, so each entry of the result is written once. A relabelled pair
// may have its lower card first.
std::vector<double> RelabelRange(const double* range, const SuitPermutation& perm) {
  std::vector<double> out(kComboCount, 0.0);
  for (int hi = 1; hi < kCardCount; ++hi)
    for (int lo = 0; lo < hi; ++lo)
      out[ComboIndexOfCards(RelabelCard(hi, perm), RelabelCard(lo, perm))] = range[ComboIndexOfCards(hi, lo)];
  return out;
}

std::vector<double> CanonicalizeRange(CardMask flop, bool isomorphism_on, const double* range, int turn_card,
                                      int river_card) {
  if (!isomorphism_on) return std::vector<double>(range, range + kComboCount);
  return RelabelRange(range, CanonicalSuitPermutationOf(flop, turn_card, river_card));
}

}  // namespace skarvel::cards
