/*
 * Computes equities by walking from the given board through the cards still to come down to river
 * showdowns. Both entry points turn ranges into reach vectors over the board's hand list, let
 * EquityWalk produce values per hand, join these with the player's own reach, and widen the result
 * to all combinations. GetNodeRanges does this on the tree's tables and translates between the
 * user's suits and the tree's; CalcRangeEquity builds tables without isomorphism and needs no such
 * translation.
 */
#include "engine/query/equity.h"

#include <limits>
#include <optional>

#include "cards/board_setup_error.h"
#include "engine/solver_pass.h"
#include "engine/traverse/combo_results.h"
#include "engine/traverse/node_results.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/terminal_values.h"
#include "eval/reach_sums.h"

namespace skarvel::engine {

namespace {

// The walk adds child values into this buffer, so it has to start at zero. The release comes first
// because the buffer may still be sized for another hand list.
void Zeros(eval::FloatBuffer& buffer, int count) {
  buffer.Release();
  buffer.count = count;
  buffer.EnsureAllocated(true);
}

void Restrict(eval::FloatBuffer& out, const eval::FloatBuffer& in, int count, const std::vector<int16_t>& to_parent) {
  out.Release();
  out.count = count;
  // An input without data gives an output that has its count but no data, so the missing reach is
  // passed down the walk as it is.
  if (!in.HasData()) return;
  out.EnsureAllocated(false);
  out.Gather(in, to_parent.data());
}

// Takes table records, not card numbers. A negative turn selects the flop list without looking at
// the river.
const std::vector<cards::CardMask>& BoardHands(const cards::BoardTables& tables, int32_t turn, int32_t river) {
  if (turn < 0) return tables.hands;
  if (river < 0) return tables.turns[turn].hands;
  return tables.turns[turn].rivers[river].hands;
}

// x and weight per hand of the context's board from the walk's values, the
// opponent reach and the own reach.
void HandResults(const EquityContext& c, const eval::FloatBuffer& own, eval::FloatBuffer& x,
                 eval::FloatBuffer& weight) {
  eval::FloatBuffer values;
  EquityWalk(c, values);
  eval::NonConflictingReachSums(&x, &weight, &values, &c.reach, &own, BoardHands(*c.tables, c.turn, c.river),
                                RemainingDeals(*c.tables, c.turn, c.river));
}

// NaN marks a combination that is not in the range, which keeps it apart from one whose wins and
// losses cancel to an equity of 0.
void MaskZeroWeights(const double* range, double* a, double* b) {
  for (int i = 0; i < cards::kComboCount; ++i)
    if (range[i] == 0) a[i] = b[i] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

// Each level deals one street and calls itself on the child boards; the river ends the recursion
// and has no divisor, since no card is left to average over.
void EquityWalk(const EquityContext& c, eval::FloatBuffer& values) {
  const cards::BoardTables& tables = *c.tables;
  const double k = tables.rules.low_rank;
  if (c.turn >= 0 && c.river >= 0) {
    const cards::RiverTables& river = tables.turns[c.turn].rivers[c.river];
    ResetRiverBatch(ThreadRiverBatch(), river, &c.reach, 0);
    ShowdownValues(river, values, c.reach, 1.0f, 0.0f);
    return;
  }
  if (c.turn >= 0) {
    const cards::TurnTables& turn = tables.turns[c.turn];
    Zeros(values, static_cast<int>(turn.hands.size()));
    for (int32_t i = 0; i < static_cast<int32_t>(turn.rivers.size()); ++i) {
      const cards::RiverTables& river = turn.rivers[i];
      EquityContext child{c.tables, c.turn, i, {}};
      // The reach is taken through the first copy map only, and the values found are then added
      // once for each copy through that copy's own map and weight. One child walk thus serves all
      // copies, which relies on the reach being alike under the suit changes between them.
      Restrict(child.reach, c.reach, static_cast<int>(river.hands.size()), river.copy_maps[0]);
      eval::FloatBuffer child_values;
      EquityWalk(child, child_values);
      for (int j = 0; j < static_cast<int>(river.copy_maps.size()); ++j)
        ScatterAddWeighted(values.data, child_values, river.copy_maps[j].data(),
                           CopyWeight(river.copy_deck_weights, j, river.deck_normaliser, 1.0));
    }
    // The divisor is the number of river cards left once the four board cards and both hands are
    // known: 52 - 4 - 2 - 2 = 44 with k = 0. Each rank removed from the deck takes four cards with
    // it, so k = 4 gives 28.
    ScaleValues(values, static_cast<float>(1.0 / (44.0 - 4.0 * k)));
    return;
  }
  Zeros(values, static_cast<int>(tables.hands.size()));
  for (int32_t i = 0; i < static_cast<int32_t>(tables.turns.size()); ++i) {
    const cards::TurnTables& turn = tables.turns[i];
    EquityContext child{c.tables, i, -1, {}};
    Restrict(child.reach, c.reach, static_cast<int>(turn.hands.size()), turn.copy_maps[0]);
    eval::FloatBuffer child_values;
    EquityWalk(child, child_values);
    for (int j = 0; j < static_cast<int>(turn.copy_maps.size()); ++j)
      ScatterAddWeighted(values.data, child_values, turn.copy_maps[j].data(),
                         CopyWeight(turn.copy_deck_weights, j, turn.deck_normaliser, 1.0));
  }
  // One board card fewer is known here than on the turn, so k = 0 gives 45 and k = 4 gives 29.
  // Together with the turn's divisor this averages over ordered turn and river deals.
  ScaleValues(values, static_cast<float>(1.0 / (45.0 - 4.0 * k)));
}

QueryStatus GetNodeRanges(int player, int32_t turn_card, int32_t river_card, const double* own_range,
                          const double* opponent_range, double* equity, double* weight) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  if (player < 0 || player > 1) return QueryStatus::kBadNode;
  const QuerySnapshot snapshot;  // the tree's flags are the solver's to write
  // The walk reads no storage: an allocation failure changes nothing here.
  AllocateStorageLocked(*tree);
  const std::optional<cards::BoardIndices> board = MapQueryCards(*tree, turn_card, river_card);
  if (!board) return QueryStatus::kBadBoard;

  const bool isomorphism = (tree->flags & kIsomorphismOn) != 0;
  // The tables are in the tree's suits, so both ranges are converted before they are narrowed to
  // the hand list; ExpandIsomorphicValues makes the way back for the results.
  const std::vector<double> own = cards::CanonicalizeRange(tree->flop_mask, isomorphism, own_range, turn_card, river_card);
  const std::vector<double> opponent =
      cards::CanonicalizeRange(tree->flop_mask, isomorphism, opponent_range, turn_card, river_card);
  const cards::BoardTables& tables = *tree->board_tables;
  EquityContext context{&tables, board->turn, board->river, {}};
  NodeRangeVector(context.reach, tables, opponent.data(), board->turn, board->river);
  eval::FloatBuffer own_reach, x, w;
  NodeRangeVector(own_reach, tables, own.data(), board->turn, board->river);
  eval::FloatBuffer values;
  EquityWalk(context, values);
  NodeResults(*tree, x, w, board->turn, board->river, values, context.reach, own_reach);

  const std::vector<float> x_floats = NodeComboArrays(tables, x, board->turn, board->river, eval::kNaNOutsideHandList);
  const std::vector<float> w_floats = NodeComboArrays(tables, w, board->turn, board->river, eval::kNaNOutsideHandList);
  ExpandIsomorphicValues(*tree, equity, x_floats.data(), turn_card, river_card);
  ExpandIsomorphicValues(*tree, weight, w_floats.data(), turn_card, river_card);
  // This comes after the expansion, when both arrays are indexed as the caller numbers
  // combinations. The test reads the tree's input range, not own_range, and it is the one place
  // where player affects the numbers.
  MaskZeroWeights(tree->input_ranges[player].data(), equity, weight);
  return QueryStatus::kOk;
}

void CalcRangeEquity(cards::CardMask flop, int32_t turn_card, int32_t river_card, const std::vector<double>& range1,
                     const std::vector<double>& range2, std::vector<double>& out1, std::vector<double>& out2) {
  cards::BoardTables tables(flop, turn_card, river_card, false, &cards::deck_distribution);
  tables.BuildHandLists(range1.data(), range2.data());
  const int32_t turn = turn_card >= 0 ? tables.turn_index[turn_card] : -1;
  // The river record is looked up under the turn's record, so a river card without a turn card
  // stays at -1 and fails the test below.
  const int32_t river = turn >= 0 && river_card >= 0 ? tables.turns[turn].river_index[river_card] : -1;
  if ((turn_card >= 0 && turn < 0) || (river_card >= 0 && river < 0)) throw cards::BoardSetupError("invalid card");

  EquityContext context{&tables, turn, river, {}};
  NodeRangeVector(context.reach, tables, range2.data(), turn, river);
  eval::FloatBuffer own, equities, weights;
  NodeRangeVector(own, tables, range1.data(), turn, river);
  HandResults(context, own, equities, weights);
  // The outputs are not one per range: out1 receives the equities of range1 and out2 their
  // weights.
  out1 = WidenComboValues(tables, equities, turn, river, eval::kNaNOutsideHandList);
  out2 = WidenComboValues(tables, weights, turn, river, eval::kNaNOutsideHandList);
  MaskZeroWeights(range1.data(), out1.data(), out2.data());
}

}  // namespace skarvel::engine
