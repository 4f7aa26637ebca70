/*
 * Holds the deck weights and copies them into a tree's suits, storing each card's weight at the
 * number RelabelCard returns for it.
 */
#include "cards/deck_distribution.h"

namespace skarvel::cards {

constinit DeckWeights deck_distribution{};
constinit bool deck_distribution_set = false;
constinit DeckWeights canonical_deck_weights{};

void SetCanonicalDeckWeights(const SuitPermutation& perm) {
  if (!deck_distribution_set) return;
  for (int card = 0; card < kCardCount; ++card) canonical_deck_weights[RelabelCard(card, perm)] = deck_distribution[card];
}

}  // namespace skarvel::cards
