/*
 * Builds the board side of a tree and later finds the records of dealt cards in it. Callers give
 * cards and ranges in the user's suits, while the tables, the root's card numbers and the root
 * ranges are in the tree's suits. TreeBoard keeps the user's flop so that lookups and range
 * conversions can work out the permutation again for the cards dealt.
 */
#include "cards/tree_board.h"

#include <algorithm>
#include <bit>

#include "cards/board_setup_error.h"
#include "cards/deck_distribution.h"
#include "cards/suit_isomorphism.h"

namespace skarvel::cards {
namespace {

bool IsCard(int card) { return card >= 0 && card < kCardCount; }

int LowestCard(CardMask cards) { return cards != 0 ? std::countr_zero(cards) : -1; }

}  // namespace

BoardIndices LookupBoardIndices(const BoardTables& tables, CardMask flop, bool isomorphism_on, int turn_card,
                                int river_card) {
  BoardIndices indices;
  CardMask turn = IsCard(turn_card) ? CardBit(turn_card) : 0;
  CardMask river = IsCard(river_card) ? CardBit(river_card) : 0;
  // The flop is a by-value copy, so relabelling it here leaves the tree's own flop alone. All
  // three masks are relabelled together, because the river's suit number can depend on the turn's.
  if (isomorphism_on) CanonicalSuitPermutation(flop, turn, river);
  if (turn == 0) return indices;
  indices.turn = tables.turn_index[LowestCard(turn)];
  if (indices.turn < 0 || river == 0) return indices;
  indices.river = tables.turns[indices.turn].river_index[LowestCard(river)];
  return indices;
}

std::vector<double> TreeBoard::CanonicalizeRange(const double* range, int turn_card, int river_card) const {
  return cards::CanonicalizeRange(flop, isomorphism_on, range, turn_card, river_card);
}

const std::vector<CardMask>& TreeBoard::RootHands() const {
  // The deepest dealt street decides, so the river is tested before the turn.
  if (root_river >= 0) return tables.turns[root_turn].rivers[root_river].hands;
  if (root_turn >= 0) return tables.turns[root_turn].hands;
  return tables.hands;
}

TreeBoard SetupBoardAndRanges(CardMask flop, int turn_card, int river_card, int root_street,
                              const double* oop_range, const double* ip_range, bool isomorphism) {
  TreeBoard tree;
  tree.isomorphism_on = isomorphism;
  // Cards beyond the root's street are dropped before the checks, so a river card given with a
  // turn root cannot make the board invalid.
  if (root_street < 2) turn_card = -1;
  if (root_street < 3) river_card = -1;
  CardMask turn = turn_card >= 0 ? CardBit(turn_card) : 0;
  CardMask river = river_card >= 0 ? CardBit(river_card) : 0;
  // Repeated cards show up in the count: a turn card that is also on the flop leaves 3 cards in
  // the union where 4 are expected.
  bool valid = CardCount(flop) == 3 && (flop >> kCardCount) == 0 && (turn_card == -1 || IsCard(turn_card)) &&
               (river_card == -1 || (IsCard(river_card) && turn_card >= 0)) &&
               CardCount(flop | turn | river) == 3 + (turn != 0) + (river != 0);
  if (!valid) throw BoardSetupError("invalid board");
  tree.flop = flop;
  tree.board = flop | turn | river;

  CardMask canonical_flop = flop;
  if (isomorphism)
    SetCanonicalDeckWeights(CanonicalSuitPermutation(canonical_flop, turn, river));
  else
    SetCanonicalDeckWeights(kIdentitySuits);
  // With isomorphism on, the call above relabelled the turn and river masks in place. From here
  // the masks are in the tree's suits, while the parameters turn_card and river_card are still in
  // the user's.
  tree.turn_card = LowestCard(turn);
  tree.river_card = LowestCard(river);

  // The conversion reads tree.flop and isomorphism_on, set above, and takes the user's card
  // numbers.
  std::vector<double> ranges[2] = {tree.CanonicalizeRange(oop_range, turn_card, river_card),
                                   tree.CanonicalizeRange(ip_range, turn_card, river_card)};
  for (int p = 0; p < 2; ++p) tree.max_weight[p] = std::max(0.0, *std::max_element(ranges[p].begin(), ranges[p].end()));

  tree.tables = BoardTables(canonical_flop, tree.turn_card, tree.river_card, isomorphism);
  tree.tables.BuildHandLists(ranges[0].data(), ranges[1].data());
  if (tree.turn_card >= 0) {
    tree.root_turn = tree.tables.turn_index[tree.turn_card];
    if (tree.river_card >= 0) tree.root_river = tree.tables.turns[tree.root_turn].river_index[tree.river_card];
  }
  // RootHands picks its list by root_turn and root_river, so both must be set before this call.
  tree.root_ranges.InitRootRanges(ranges[0].data(), ranges[1].data(), tree.RootHands());
  return tree;
}

}  // namespace skarvel::cards
