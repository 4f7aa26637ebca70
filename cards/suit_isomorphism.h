// Suit isomorphism: the canonical relabelling of suits that puts a board into one
// representative form, and the relabelling of ranges under it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"

namespace skarvel::cards {

// Entry s (old suit) = new suit.
using SuitPermutation = std::array<std::uint8_t, kSuitCount>;

inline constexpr SuitPermutation kIdentitySuits = {0, 1, 2, 3};

// Moves the 13-bit field of every suit s to the field of suit perm[s].
constexpr CardMask RelabelCards(CardMask cards, const SuitPermutation& perm) {
  CardMask out = 0;
  for (int s = 0; s < kSuitCount; ++s) out |= ((cards >> (kRankCount * s)) & 0x1fff) << (kRankCount * perm[s]);
  return out;
}

constexpr int RelabelCard(int card, const SuitPermutation& perm) {
  return CardNumber(CardRank(card), perm[CardSuit(card)]);
}

// The canonical permutation of a three-card flop with an optional turn and river
// card (each mask one card or empty). The flop's suits become 0..k-1 (most cards
// first, rainbow flops in suit order), a new turn suit and then a new river suit
// take the next numbers, the remaining suits follow in suit order. Relabels the
// three masks in place and returns the permutation.
SuitPermutation CanonicalSuitPermutation(CardMask& flop, CardMask& turn, CardMask& river);

// The permutation for a flop (three cards) and turn and river cards (-1 absent),
// without changing anything.
SuitPermutation CanonicalSuitPermutationOf(CardMask flop, int turn_card, int river_card);

// Moves every weight of a 1326-entry range (ComboIndex order) to the combination
// that the permutation makes of it.
std::vector<double> RelabelRange(const double* range, const SuitPermutation& perm);

// The range in the canonical suits of this flop, turn and river (cards in the user's
// suits, -1 absent); a plain copy when isomorphism is off.
std::vector<double> CanonicalizeRange(CardMask flop, bool isomorphism_on, const double* range, int turn_card,
                                      int river_card);

}  // namespace skarvel::cards
