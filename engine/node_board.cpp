/*
 * Turns a query's turn and river cards into records of the tree's card tables, and rejects cards
 * that do not fit the street of the node they are asked for.
 */
#include "engine/node_board.h"

namespace skarvel::engine {

cards::BoardIndices LookupBoardIndices(const GameTree& tree, int32_t turn_card, int32_t river_card) {
  return cards::LookupBoardIndices(*tree.board_tables, tree.flop_mask, (tree.flags & kIsomorphismOn) != 0,
                                   turn_card, river_card);
}

std::optional<cards::BoardIndices> MapNodeBoard(const GameTree& tree, int32_t node, int32_t turn_card,
                                                int32_t river_card) {
  if (node < 0 || node >= static_cast<int32_t>(tree.nodes.size())) return std::nullopt;
  const int32_t street = tree.nodes[node].street;
  if (street <= 1) return cards::BoardIndices{};
  if (turn_card < 0 || (street >= 3 && (river_card < 0 || river_card == turn_card))) return std::nullopt;
  // On street 2 a river card is replaced by -1, so a caller can pass a full board for a turn node
  // and still get the turn's record.
  cards::BoardIndices indices = LookupBoardIndices(tree, turn_card, street >= 3 ? river_card : -1);
  if (indices.turn < 0 || (street >= 3 && indices.river < 0)) return std::nullopt;
  return indices;
}

}  // namespace skarvel::engine
