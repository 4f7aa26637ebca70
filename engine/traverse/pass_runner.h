// The one way a pass over the tree runs. A pass sets the tree's pass fields
// (pass_mode, traverser, ev_target) and then runs its phases: phase 0 traverses
// the upper tree and queues the split subgames below it, phase 1 solves them,
// phase 2 traverses the upper tree again and takes up their values.
//
// The solver's update and best-response passes and the EV passes run all three
// phases from a context. A worker's pass runs phase 1 alone, on the subgames of
// its master's phase 0; a re-solve's passes run phase 1 alone on the subgames it
// re-solves.
#pragma once

#include <functional>

#include "engine/game_tree.h"
#include "engine/traverse/ev_target.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/traversal_context.h"

namespace skarvel::engine {

// What differs between passes.
struct PassSetup {
  PassMode mode = kUpdatePass;
  int traverser = 0;
  EVTarget* ev_target = nullptr;  // the target of an EV pass
};

// One pass, from construction to destruction. The caller holds solver_mutex for
// the runner's whole life. A river storage that cannot store what the pass changed
// ends the pass with std::runtime_error once its phases have run.
class PassRunner {
 public:
  // Gives the calling thread its float-buffer pool, then sets the tree's pass fields
  // from the setup. When the pool cannot be made it throws and changes nothing.
  PassRunner(GameTree& tree, const PassSetup& setup);
  // Empties the subgame queue (also when a phase threw) and clears ev_target: a
  // target lives for one pass. The other pass fields keep their values. Allocates
  // nothing, so that it can end a pass that ran out of memory.
  ~PassRunner() noexcept;
  PassRunner(const PassRunner&) = delete;
  PassRunner& operator=(const PassRunner&) = delete;

  // Phases 0, 1 and 2 from context c; both traversals start from these reaches
  // (own_reach without data when the pass carries none). Phase 1 solves the
  // queued subgames here, or on the workers of a master. Leaves the traverser's
  // values (and best values) in c. A phase 2 that does not take every queued deal
  // throws std::logic_error (CheckQueueTaken).
  void RunPhases(TraversalContext& c, FloatBuffer own_reach, FloatBuffer reach);

  // Phase 1 alone: `solve` queues and solves, or traverses, the pass's subgames.
  void RunSubgamePhase(const std::function<void()>& solve);

 private:
  GameTree& tree_;
  RiverCloseCheck closes_;
};

}  // namespace skarvel::engine
