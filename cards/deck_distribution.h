// The per-card deck distribution: front-end weights of the 52 cards and their copy
// in a tree's canonical suits, which the board tables normalise over the dealt cards.
#pragma once

#include <array>

#include "cards/card_mask.h"
#include "cards/suit_isomorphism.h"

namespace skarvel::cards {

using DeckWeights = std::array<double, kCardCount>;

// The weights given by set_deck_distribution, by card number in the user's suits.
// deck_distribution_set stays true once a distribution has been accepted.
extern constinit DeckWeights deck_distribution;
extern constinit bool deck_distribution_set;

// deck_distribution in the suits of the tree being built (card weights of the
// engine); read by the board tables while deck_distribution_set is true.
extern constinit DeckWeights canonical_deck_weights;

// Tree set-up: canonical_deck_weights := deck_distribution with the weight of card
// (rank, suit s) stored at card (rank, perm[s]). Does nothing while no distribution
// has been set.
void SetCanonicalDeckWeights(const SuitPermutation& perm);

}  // namespace skarvel::cards
