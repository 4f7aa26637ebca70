// The test that a range can be relabelled by suit isomorphism without losing
// anything: every hand class carries one weight on all combinations the board allows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cards/card_mask.h"

namespace skarvel::cards {

// For each hand class in class order, the combinations off `board` (HandOrder order)
// must all have the weight of the first of them whose weight is not negative (to
// within the double epsilon). Returns the reason text for the first combination that
// differs: "inconsistent range: <player> P(<cards>) == <w>, P(<cards>) == <w>, use
// 'set_isomorphism 0 0' if intended"; nothing when the range passes. Needs the
// combination tables (InitComboTables).
std::optional<std::string> FindRangeIsomorphismConflict(std::string_view player_name, const double* range,
                                                        CardMask board);

}  // namespace skarvel::cards
