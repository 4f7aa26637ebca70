/*
 * Measures how much joint reach arrives at a node, per combination for one deal or summed over
 * many deals. Both queries first validate the node and cards, allocate storage and resolve
 * forgotten ancestors, and only then ask ReachToNode for the reach of both players. On river
 * boards that call runs inside a NodeSubtreeScope for the turn, which is closed before the results
 * are used. The all-boards query settles every deal of every group before it computes the first
 * one.
 */
#include "engine/query/frequencies.h"

#include <optional>

#include "engine/forgotten_streets.h"
#include "engine/query/reach_propagation.h"
#include "engine/solver_pass.h"
#include "engine/traverse/combo_results.h"
#include "engine/traverse/node_results.h"
#include "eval/reach_sums.h"

namespace skarvel::engine {

namespace {

const std::vector<cards::CardMask>& BoardHands(const cards::BoardTables& tables, int32_t turn, int32_t river) {
  if (turn < 0) return tables.hands;
  if (river < 0) return tables.turns[turn].hands;
  return tables.turns[turn].rivers[river].hands;
}

// Must choose the same board as BoardHands, because the two results go into the same call as
// descriptions of one hand list.
const std::vector<uint16_t>& BoardCardPairs(const cards::BoardTables& tables, int32_t turn, int32_t river) {
  if (turn < 0) return tables.card_pairs;
  if (river < 0) return tables.turns[turn].card_pairs;
  return tables.turns[turn].rivers[river].card_pairs;
}

// The mass of one deal: the sum of w_j over the board's hands (OOP's own reach).
double DealMass(GameTree& tree, int32_t node, int32_t turn, int32_t river, bool& reached) {
  eval::FloatBuffer reach[2];
  reached = ReachToNode(tree, reach, node, turn, river);
  // When this is false the returned 0 is not a mass, so the caller has to look at the flag first.
  if (!reached) return 0;
  const cards::BoardTables& tables = *tree.board_tables;
  // Player 0 is taken as the own side and player 1 as the opponent. The total is the same the
  // other way round, so one side is enough.
  return eval::WeightedUnblockedReachTotal(&reach[1], &reach[0], BoardHands(tables, turn, river),
                                           BoardCardPairs(tables, turn, river).data(),
                                           RemainingDeals(tables, turn, river));
}

}  // namespace

QueryStatus CalcLineFrequency(int player, int32_t node, int32_t turn_card, int32_t river_card, double* out) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  if (node < 0 || node >= static_cast<int32_t>(tree->nodes.size()) || player < 0 || player > 1)
    return QueryStatus::kBadNode;
  const QuerySnapshot snapshot;
  RefuseBelowFlopOnMaster(*tree, node, "frequencies");
  if (!AllocateStorageLocked(*tree)) return QueryStatus::kOutOfMemory;
  const std::optional<cards::BoardIndices> board = MapQueryCards(*tree, turn_card, river_card);
  if (!board) return QueryStatus::kBadBoard;
  // Comes before ReachToNode, which depends on the strategies along the line to the node.
  ResolveForgottenAncestor(*tree, node, board->turn, board->river, false);

  const cards::BoardTables& tables = *tree->board_tables;
  eval::FloatBuffer weights;
  {
    eval::FloatBuffer reach[2];
    bool reached = false;
    {
      std::optional<NodeSubtreeScope> open;
      // Flop and turn boards skip the scope. If the reach computation throws, the optional still
      // destroys an open scope on the way out.
      if (board->river >= 0) open.emplace(*tree, tree->nodes[node], board->turn, false);
      reached = ReachToNode(*tree, reach, node, board->turn, board->river);
      if (open) open->Close();
    }
    if (!reached) return QueryStatus::kBadBoard;
    eval::WeightByUnblockedReach(&weights, &reach[1 - player], &reach[player],
                                 BoardHands(tables, board->turn, board->river),
                                 BoardCardPairs(tables, board->turn, board->river).data(),
                                 RemainingDeals(tables, board->turn, board->river));
  }
  const std::vector<float> floats =
      NodeComboArrays(tables, weights, board->turn, board->river, eval::kZeroOutsideHandList);
  ExpandIsomorphicValues(*tree, out, floats.data(), turn_card, river_card);
  const std::vector<double>& range = tree->input_ranges[player];
  // Zero rather than NaN, as in the fill outside the hand list, so the caller can sum the whole
  // array.
  for (int c = 0; c < cards::kComboCount; ++c)
    if (range[c] == 0) out[c] = 0;
  return QueryStatus::kOk;
}

// The total has a meaning only together with kOk: a deal that cannot be reached ends the summing
// part way.
QueryStatus CalcFrequencyAllBoards(int32_t node, const std::vector<std::vector<uint16_t>>& groups, double& total) {
  total = 0;
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  if (node < 0 || node >= static_cast<int32_t>(tree->nodes.size())) return QueryStatus::kBadNode;
  const QuerySnapshot snapshot;
  RefuseBelowFlopOnMaster(*tree, node, "frequencies");
  if (!AllocateStorageLocked(*tree)) return QueryStatus::kOutOfMemory;

  std::vector<std::vector<cards::BoardIndices>> boards(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    for (uint16_t entry : groups[g]) {
      // Entry 3103 is 12 x 256 + 31, so turn card 12 and river card 31. An entry cannot express
      // the -1 of an absent card.
      const int32_t turn_card = entry >> 8, river_card = entry & 0xff;
      const std::optional<cards::BoardIndices> board = MapQueryCards(*tree, turn_card, river_card);
      if (!board) return QueryStatus::kBadBoard;
      // The scope below is opened for the first deal's turn and used by the whole group, so all
      // deals must share that turn record. Records are compared, not cards, so different turn
      // cards with one record may stand in a group.
      if (!boards[g].empty() && board->turn != boards[g][0].turn) return QueryStatus::kBadBoard;
      boards[g].push_back(*board);
      ResolveForgottenAncestor(*tree, node, board->turn, board->river, false);
    }
  }

  for (const std::vector<cards::BoardIndices>& group : boards) {
    if (group.empty()) continue;
    // One opening of the turn card's river storages serves the whole group.
    std::optional<NodeSubtreeScope> open;
    if (group[0].river >= 0) open.emplace(*tree, tree->nodes[node], group[0].turn, false);
    const int count = static_cast<int>(group.size());
    std::vector<double> slots(count, 0.0);
    // Not a vector of bool, whose packed bits would make tasks on neighbouring deals write to the
    // same memory.
    std::vector<char> reached(count, 0);
    // Each task writes only its own two slots, so no lock is needed. The sum is taken afterwards
    // in list order and does not depend on which thread finishes first.
    ParallelFor(count, [&](int i) {
      bool ok = false;
      slots[i] = DealMass(*tree, node, group[i].turn, group[i].river, ok);
      reached[i] = ok;
    });
    if (open) open->Close();
    for (int i = 0; i < count; ++i) {
      if (!reached[i]) return QueryStatus::kBadBoard;
      total += slots[i];
    }
  }
  return QueryStatus::kOk;
}

}  // namespace skarvel::engine
