/*
 * Runs one pass as upper traversal, subgame solving and second upper traversal, linked by the
 * current subgame queue and the tree's phase field. The constructor and destructor both empty the
 * queue, so no deal carries over between passes.
 */
#include "engine/traverse/pass_runner.h"

#include <utility>

#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/subgame_queue.h"
#include "engine/traverse/subgame_scheduler.h"

namespace skarvel::engine {

PassRunner::PassRunner(GameTree& tree, const PassSetup& setup) : tree_(tree), closes_(tree) {
  // The one step that can throw comes first: a runner never made changes nothing.
  eval::EnsureThreadPool(static_cast<int32_t>(tree.board_tables->hands.size()));
  CurrentSubgameQueue().Clear();
  tree.pass_mode = setup.mode;
  tree.ev_target = setup.ev_target;
  tree.traverser = setup.traverser;
}

PassRunner::~PassRunner() noexcept {
  CurrentSubgameQueue().Clear();
  tree_.ev_target = nullptr;
}

void PassRunner::RunPhases(TraversalContext& c, FloatBuffer own_reach, FloatBuffer reach) {
  tree_.phase = 0;
  // Copies, because the originals are moved into the context for phase 2, which must start from
  // the same reaches.
  c.own_reach.CopyFrom(own_reach);
  c.reach.CopyFrom(reach);
  CFRTraverse(c);
  c.values.Release();
  c.best_values.Release();

  tree_.phase = 1;
  RunQueuedSubgames();

  tree_.phase = 2;
  // Phase 2 takes the queued deals from the front again, so the cursor is rewound while the
  // entries stay.
  CurrentSubgameQueue().cursor = 0;
  c.own_reach = std::move(own_reach);
  c.reach = std::move(reach);
  CFRTraverse(c);
  CheckQueueTaken(CurrentSubgameQueue());
  closes_.ThrowIfFailed();
}

void PassRunner::RunSubgamePhase(const std::function<void()>& solve) {
  tree_.phase = 1;
  solve();
  closes_.ThrowIfFailed();
}

}  // namespace skarvel::engine
