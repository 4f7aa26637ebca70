/*
 * Turns a node's raw values and reaches into per-hand results by choosing the board's hand list
 * and deal count for one reach-sum kernel.
 */
#include "engine/traverse/node_results.h"

#include "eval/reach_sums.h"

namespace skarvel::engine {

double RemainingDeals(const cards::BoardTables& tables, int32_t turn, int32_t river) {
  const double k = tables.rules.low_rank;
  // The river is tested first because a river board has a turn index as well. With low rank 4, a
  // turn board gives 28 and the flop 29 x 28 = 812.
  if (river >= 0) return 1.0;
  if (turn >= 0) return 44.0 - 4.0 * k;
  return (45.0 - 4.0 * k) * (44.0 - 4.0 * k);
}

void NodeResults(const GameTree& tree, eval::FloatBuffer& ev, eval::FloatBuffer& weight, int32_t turn,
                 int32_t river, const eval::FloatBuffer& values, const eval::FloatBuffer& reach,
                 const eval::FloatBuffer& own_reach) {
  const cards::BoardTables& tables = *tree.board_tables;
  const std::vector<cards::CardMask>& hands =
      turn < 0 ? tables.hands : river < 0 ? tables.turns[turn].hands : tables.turns[turn].rivers[river].hands;
  eval::NonConflictingReachSums(&ev, &weight, &values, &reach, &own_reach, hands, RemainingDeals(tables, turn, river));
}

}  // namespace skarvel::engine
