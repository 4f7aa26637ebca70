// The argument of one step of the recursive CFR traversal: a node on one board
// (turn and river indices, -1 while not dealt) with the opponent's reach in and
// the traverser's values out, per hand of the board's hand list.
#pragma once

#include <cstdint>

#include "cards/board_tables.h"
#include "engine/game_tree.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

using eval::FloatBuffer;

struct TraversalContext {
  GameTree* tree = nullptr;
  GameNode* node = nullptr;
  int32_t turn = -1;
  int32_t river = -1;
  FloatBuffer reach;        // in: the opponent's reach
  FloatBuffer values;       // out: the traverser's counterfactual values
  FloatBuffer own_reach;    // in (EV passes): the traverser's own reach
  FloatBuffer best_values;  // out (best-response passes)

  TraversalContext() = default;
  TraversalContext(GameTree* tree, GameNode* node, int32_t turn, int32_t river)
      : tree(tree), node(node), turn(turn), river(river) {}

  // A context for another node on the same board.
  TraversalContext Child(GameNode* child) const { return TraversalContext(tree, child, turn, river); }

  const cards::TurnTables& Turn() const { return tree->board_tables->turns[turn]; }
  const cards::RiverTables& River() const { return Turn().rivers[river]; }
  // Number of hands of the current board.
  int32_t HandCount() const;
};

// The hand count of the board named by (turn, river) in the tree's tables.
int32_t BoardHandCount(const GameTree& tree, int32_t turn, int32_t river);

inline int32_t TraversalContext::HandCount() const { return BoardHandCount(*tree, turn, river); }

inline int32_t BoardHandCount(const GameTree& tree, int32_t turn, int32_t river) {
  const cards::BoardTables& tables = *tree.board_tables;
  if (turn < 0) return static_cast<int32_t>(tables.hands.size());
  const cards::TurnTables& t = tables.turns[turn];
  if (river < 0) return static_cast<int32_t>(t.hands.size());
  return static_cast<int32_t>(t.rivers[river].hands.size());
}

}  // namespace skarvel::engine
