// The two walks of the batched river evaluation in update passes. The first walk
// goes down a river subtree (or the turn street of a turn subgame), computes the
// opponent's strategies and reaches, adds the strategy sums, and lists every
// terminal with the opponent's reach in the thread's RiverBatch (and, on the turn,
// every node at the river boundary in the thread's TurnBatch). The second walk
// goes down in the same order, takes the evaluated values, computes node values
// and updates the traverser's regrets.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/traverse/traversal_context.h"

namespace skarvel::engine {

// The nodes at the river boundary of one turn subgame, in walk order: river-street
// nodes with the opponent's reach over the turn's hands, and turn fold terminals
// with their values.
struct TurnBatch {
  std::vector<GameNode*> nodes;
  std::vector<FloatBuffer> reaches;
  std::vector<FloatBuffer> values;
  int32_t cursor = 0;

  void Clear() {
    nodes.clear();
    reaches.clear();
    values.clear();
    cursor = 0;
  }
};

// The calling thread's turn batch, created on first use.
TurnBatch& ThreadTurnBatch();

// The subtrees a river root's walks stop at while its update pass is shared among
// threads (river_root_tasks.h): the first walk lists each task root with the
// opponent's reach there, the second walk takes the task's values from here.
struct RiverTaskRoots {
  const std::vector<uint8_t>* marked = nullptr;  // per node of the tree: 1 for a task root
  std::vector<GameNode*> nodes;                  // in walk order
  std::vector<FloatBuffer> reaches;
  std::vector<FloatBuffer> values;
  int32_t cursor = 0;
};

// consume: the walk may keep the context's reach (move it into the batch).
void FlattenRiverSubtree(TraversalContext& context, bool consume);
// Leaves the context's values.
void ProcessRiverBatch(TraversalContext& context);

// Makes the calling thread's walks stop at the task roots (null: at none).
void SetRiverTaskRoots(RiverTaskRoots* roots);

}  // namespace skarvel::engine
