/*
 * Searches each hand class for two combinations whose weights differ on the given board. The first
 * usable combination of a class becomes its reference, later ones are compared with it, and the
 * first difference ends the search with a message.
 */
#include "cards/range_isomorphism.h"

#include <cmath>
#include <cstdio>

#include "cards/combos.h"

namespace skarvel::cards {
namespace {

constexpr double kWeightTolerance = 2.220446049250313e-16;

CardMask ComboMask(int combo) { return combo_masks[combo_to_hand_order[combo]]; }

}  // namespace

std::optional<std::string> FindRangeIsomorphismConflict(std::string_view player_name, const double* range,
                                                        CardMask board) {
  for (const HandClassCombos& hand_class : hand_class_combos) {
    int reference = -1;
    for (int combo : hand_class) {
      if (ComboMask(combo) & board) continue;
      if (reference < 0) {
        // Negative weights ahead of the reference are passed over; a negative one after it is
        // compared like any other.
        if (!(range[combo] < 0)) reference = combo;
        continue;
      }
      // Weights 1 and 0.5 are reported, while a gap of exactly the tolerance still passes.
      if (!(std::fabs(range[combo] - range[reference]) > kWeightTolerance)) continue;
      char text[512];
      std::snprintf(text, sizeof text,
                    "inconsistent range: %.*s P(%s) == %.2g, P(%s) == %.2g, use 'set_isomorphism 0 0' if intended",
                    static_cast<int>(player_name.size()), player_name.data(),
                    CardsToString(ComboMask(reference)).c_str(), range[reference],
                    CardsToString(ComboMask(combo)).c_str(), range[combo]);
      return std::string(text);
    }
  }
  return std::nullopt;
}

}  // namespace skarvel::cards
