// The board on which a node is played under the dealt cards of a query or edit:
// the records of those cards in the tree's card tables.
#pragma once

#include <cstdint>
#include <optional>

#include "cards/tree_board.h"
#include "engine/game_tree.h"

namespace skarvel::engine {

// The records of a turn and a river card (user's suits, -1 absent) in the tree's
// tables; -1 where a card is absent or has no record.
cards::BoardIndices LookupBoardIndices(const GameTree& tree, int32_t turn_card, int32_t river_card);

// The board record of node under these cards: (-1, -1) on the flop; on the turn
// the turn card's record; on the river also the record of a river card other than
// the turn. None when the node index is invalid or the cards do not name such a
// board (a card missing for the node's street, or one without a record).
std::optional<cards::BoardIndices> MapNodeBoard(const GameTree& tree, int32_t node, int32_t turn_card,
                                                int32_t river_card);

}  // namespace skarvel::engine
