/*
 * Reads each player's weight for every hand of the root list out of a full range, then divides it
 * by the total weight of the card-disjoint pairs, so that each player's normalised weights sum to
 * 1 over those pairs, up to rounding.
 */
#include "cards/root_ranges.h"

#include <cmath>
#include <string>

#include "cards/board_setup_error.h"
#include "cards/combos.h"

namespace skarvel::cards {

void RootRanges::InitRootRanges(const double* oop_range, const double* ip_range,
                                const std::vector<CardMask>& hands) {
  const double* ranges[2] = {oop_range, ip_range};
  for (int p = 0; p < 2; ++p) {
    weights[p].resize(hands.size());
    for (std::size_t i = 0; i < hands.size(); ++i) weights[p][i] = static_cast<float>(ranges[p][ComboIndexOf(hands[i])]);
  }
  // Both weight lists must be filled by now, because each player's divisor also reads the
  // opponent's weights.
  NormalizeRange(*this, 0, hands);
  NormalizeRange(*this, 1, hands);
}

void NormalizeRange(RootRanges& ranges, int player, const std::vector<CardMask>& hands) {
  const std::vector<float>& own = ranges.weights[player];
  const std::vector<float>& opponent = ranges.weights[1 - player];
  const std::size_t count = hands.size();
  double divisor = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A hand of weight 0 adds nothing to the divisor, so its pass over the opponent's hands is
    // skipped.
    if (own[i] == 0) continue;
    double unblocked = 0;
    for (std::size_t j = 0; j < count; ++j)
      if (!(hands[i] & hands[j])) unblocked += opponent[j];
    // For example, own weights 1 and 0.5 against unblocked opponent weights 4 and 2 give 1 * 4 +
    // 0.5 * 2 = 5, so they normalise to 0.2 and 0.1.
    divisor += own[i] * unblocked;
  }
  // A divisor of 0 (no weighted hand meets a card-disjoint opponent hand) or below
  // would give infinite or sign-flipped reach.
  if (!(divisor > 0) || !std::isfinite(divisor))
    throw BoardSetupError(std::string("no combination of ") + (player == 0 ? "OOP" : "IP") +
                          "'s range is compatible with the other range");
  const double scale = 1 / divisor;
  std::vector<float>& out = ranges.normalised[player];
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(own[i] * scale);
}

}  // namespace skarvel::cards
