// Both players' ranges over the root board's hand list, as weights and normalised.
#pragma once

#include <array>
#include <vector>

#include "cards/card_mask.h"

namespace skarvel::cards {

struct RootRanges {
  std::array<std::vector<float>, 2> weights;     // OOP, IP: weight per root hand
  std::array<std::vector<float>, 2> normalised;  // weights / sum over card-disjoint pairs of both weights

  // Sets each hand's weight (ranges: 1326 doubles by ComboIndex, tree suits) and
  // normalises both players. Throws BoardSetupError when a player's weights meet no
  // card-disjoint weight of the opponent (the divisor would not be positive).
  void InitRootRanges(const double* oop_range, const double* ip_range, const std::vector<CardMask>& hands);
};

// normalised[p] := weights[p] / d, d = sum over hands i of weights[p][i] times the
// opponent's weights of the hands that share no card with hand i.
void NormalizeRange(RootRanges& ranges, int player, const std::vector<CardMask>& hands);

}  // namespace skarvel::cards
