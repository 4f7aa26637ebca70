// The split subgames of one street (turn roots, or river roots per dealt turn)
// with both players' reach into each, the split-root entry that keeps a
// subgame's state, and the reach a subgame starts from on its own board.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/game_tree.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

inline constexpr int kTurnStreet = 2;
inline constexpr int kRiverStreet = 3;

// One split subgame: a split root of the street with the dealt turn (a river
// root; -1 at a turn root) and the reach of OOP and IP into it, over the hand
// list of the board above the deal (the root list at a turn root, the turn's
// list at a river root).
struct SplitSubgame {
  GameNode* root = nullptr;
  int32_t turn = -1;
  eval::FloatBuffer reach[2];  // OOP, IP
};

// The split subgames of `street` (2 or 3) in depth-first order, from node 0 on the
// tree's root board. With reach, each carries the players' reach under the
// strategies the solver's results use (the current strategy, uniform for hands
// without regrets, until averaging begins; then the average strategy), starting
// from the unnormalised root weights; without, the reach buffers stay empty.
std::vector<SplitSubgame> CollectSplitSubgames(GameTree& tree, int street, bool with_reach);

// The entry of a split root that keeps the subgame of dealt turn `turn`: entry
// `turn` at a river root, entry 0 at a turn root.
SplitCardState& SplitEntry(GameNode& root, int32_t turn);

// The stored reach of a split entry (over the list above the deal) moved onto the
// board of one subgame: gathered into turn t's list at a turn root, restricted to
// river r of turn t at a river root. Empty (of the board's hand count) when the
// stored reach holds none.
void SubgameReach(const GameTree& tree, const GameNode& root, int32_t turn, int32_t river,
                  const eval::FloatBuffer& stored, eval::FloatBuffer& out);

// The street's split subgames record the reach that the strategies give: each
// entry whose reach was taken from the strategy path (path_reach) takes the
// reach collected now, scaled to sum 200. Called after a tree's strategies were
// loaded, so that such reach is not kept in files.
void StoreSplitReach(GameTree& tree, int street);

// Scales a reach so that its entries sum to 200, unless it holds none or its sum
// is at most 2^-23.
void NormaliseSplitReach(eval::FloatBuffer& reach);

// Sum of a reach's entries in double (0 without data).
double ReachSum(const eval::FloatBuffer& reach);

}  // namespace skarvel::engine
