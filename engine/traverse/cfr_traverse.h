// The recursive CFR traversal: one call evaluates one node for the tree's traverser
// in the tree's pass mode and leaves the traverser's values per hand in the
// context; update passes also update regrets and strategy sums, best-response
// passes compute best-response values, EV passes capture the target's values.
#pragma once

#include "engine/traverse/traversal_context.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

// Dispatches on the node and the dealt cards. Leaves `reach` and `own_reach` as it
// found them, except at a river root or turn root of an update pass, which may
// consume them (callers there pass reaches they do not need again).
void CFRTraverse(TraversalContext& context);

// The steps the dispatch hands nodes to.
void TurnDeal(TraversalContext& context);
void RiverDeal(TraversalContext& context);
// The chance factor of a deal from cards_left cards (45 for the turn, 44 for the
// river): 1 / (cards_left - 4k) with k the low ranks the tree's card tables leave
// out, in double, as float.
float DealChanceFactor(const GameTree& tree, int cards_left);
void TraverseTurnRoot(TraversalContext& context);
// Update pass over river subtrees of one turn card of a flop tree, without their
// turn street: the batch lists river roots with the opponent's reach over the
// turn's hands; the context names the turn root above them and the turn card.
// Their values are left in the batch.
struct TurnBatch;
void TraverseRiverRoots(TraversalContext& context, TurnBatch& batch);
// One river subtree in one batch (update passes).
void TraverseRiverBatch(TraversalContext& context);

// The scale of the 16-bit regret update at the context's traverser node: the tree's
// scale, divided on the river by the opponent's largest range weight.
double RegretScale(const TraversalContext& context);
// The equal-strength runs whose regrets are averaged: those of the river board while
// the iteration count is within the river threshold, else none (null).
const storage::RunList* RegretRuns(const TraversalContext& context);

}  // namespace skarvel::engine
