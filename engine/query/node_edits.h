// Edits of a decision node on one board: an imposed strategy and the locks that
// keep the solver from changing it. The cards (-1 none) are those the node's
// street needs; an edit holds for that board (and the boards that suit
// isomorphism maps onto it). Edits are made while no solver runs; they mark the
// tree's results out of date.
#pragma once

#include <cstdint>

#include "engine/query/query_support.h"

namespace skarvel::engine {

// Writes 1000 x values (ComboIndex order) as the action's regrets, so that regret
// matching gives each hand value_a / sum of its values; once averaging has begun
// the action's strategy sums become 0 too.
QueryStatus SetNodeStrategy(int32_t node, int32_t action, int32_t turn_card, int32_t river_card,
                            const double* values);

// Locks the combinations whose value is non-zero (NaN locks nothing) and clears a
// whole-node lock, in both storages of the node.
QueryStatus SetComboLocks(int32_t node, int32_t turn_card, int32_t river_card, const double* values);

// Locks or unlocks the whole node; drops the combination locks.
QueryStatus SetNodeLock(int32_t node, int32_t turn_card, int32_t river_card, bool lock);

// out[c] := 1 for a locked combination, 0 for an unlocked one, NaN outside the
// board's hand list (the whole-node lock is not shown here).
QueryStatus GetLockedCombos(int32_t node, int32_t turn_card, int32_t river_card, double* out);

}  // namespace skarvel::engine
