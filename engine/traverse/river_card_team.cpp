/*
 * Spreads the river cards of a turn card over a team of threads while keeping the sums identical
 * to a one-thread run. A thread-local team size says whether the calling thread may share;
 * RiverCardSharing sets it for a scope, and it drops to 1 while the team's tasks run. Each task
 * traverses one job on one river card and stores its values in a slot of its own, and the slots
 * are then added in river order.
 */
#include "engine/traverse/river_card_team.h"

#include <algorithm>
#include <deque>

#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/subgame_scheduler.h"
#include "engine/traverse/team_region.h"

namespace skarvel::engine {

namespace {

constinit thread_local int river_card_team = 1;

// Sets the calling thread's team for the life of the object.
class TeamScope {
 public:
  explicit TeamScope(int team) : saved_(river_card_team) { river_card_team = team; }
  ~TeamScope() { river_card_team = saved_; }
  TeamScope(const TeamScope&) = delete;
  TeamScope& operator=(const TeamScope&) = delete;

 private:
  int saved_;
};

}  // namespace

// The previous size is restored on destruction, so scopes can nest, but an object must be
// destroyed on the thread that made it.
RiverCardSharing::RiverCardSharing(const GameTree& tree, int threads) : saved_(river_card_team) {
  river_card_team = RiverBoardsShareable(tree) ? std::max(threads, 1) : 1;
}

RiverCardSharing::~RiverCardSharing() { river_card_team = saved_; }

bool RiverBoardsShareable(const GameTree& tree) { return !(tree.river_mode == 3 && tree.data_version <= 9); }

bool DecideRiverCardSharing() {
  if (river_card_team < 2) return false;
  if (TeamSize(river_card_team) >= 2) return true;
  ObserveRegion(1, {}, {}, 0);
  return false;
}

void RunOnResolveTeam(const GameTree& tree, int count, const std::function<void(int)>& task) {
  // Read before the scope below sets the thread's size to 1; afterwards the team would be lost.
  const int team = river_card_team;
  TeamScope alone(1);  // the calling thread runs tasks of the team too
  RunPooledTasks(tree, count, task, team);
}

void TraverseRiverCardsOnResolveTeam(GameTree& tree, int32_t turn, const std::vector<RiverCardJob>& jobs,
                                     bool sums) {
  const std::vector<cards::RiverTables>& rivers = tree.board_tables->turns[turn].rivers;
  const int32_t river_count = static_cast<int32_t>(rivers.size());
  const bool best_response = tree.pass_mode == kBestResponsePass;
  // Per job and river card: the river's values and best values until they are added.
  std::vector<FloatBuffer> values(jobs.size() * rivers.size()), best_values(best_response ? values.size() : 0);
  // A deque, because the sums hold atomics and cannot be moved as a vector would need when
  // growing.
  std::deque<RiverOrderedSum> ordered;
  for (size_t j = 0; j < jobs.size(); ++j) ordered.emplace_back(river_count);
  auto evaluate = [&](size_t first, size_t end) {
    RunOnResolveTeam(tree, static_cast<int>(end - first) * river_count, [&](int k) {
      // Slots run job by job, then river by river: with 48 rivers, slot 100 is job 2, river 4. k
      // counts from the first job of this call.
      const size_t slot = first * rivers.size() + static_cast<size_t>(k);
      const size_t j = slot / rivers.size();
      const RiverCardJob& job = jobs[j];
      const int32_t r = static_cast<int32_t>(slot % rivers.size());
      TraversalContext child(&tree, job.node, turn, r);
      RestrictReach(rivers[r], child.reach, *job.reach);
      if (job.own_reach != nullptr && job.own_reach->count > 0) RestrictReach(rivers[r], child.own_reach, *job.own_reach);
      CFRTraverse(child);
      // Unpooled copies: another task may add and release them.
      values[slot].CopyFrom(child.values);
      if (best_response) best_values[slot].CopyFrom(child.best_values);
      // Comes after the copies, because marking the river complete lets another thread read its
      // slot at once. The rivers added here may likewise have been filled by other threads; the
      // fixed order matters because floating-point sums depend on it.
      ordered[j].Complete(r, [&](int32_t river) {
        const size_t added = j * rivers.size() + static_cast<size_t>(river);
        AddExpanded(rivers[river], job.values, values[added], 1.0);
        values[added].Release();
        if (!best_response) return;
        AddExpanded(rivers[river], job.best_values, best_values[added], 1.0);
        best_values[added].Release();
      });
    });
  };
  if (!TreeNeedsRiverOpening(tree)) return evaluate(0, jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) {
    // Stays open until this job's evaluate call returns, and closes before the next job's node is
    // opened.
    RiverStoragesOpen open(tree, *jobs[j].node, turn, false, sums);
    evaluate(j, j + 1);
  }
}

}  // namespace skarvel::engine
