#include "engine/traverse/river_card_team.h"

#include <algorithm>

#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_storage_walk.h"
#include "engine/traverse/subgame_scheduler.h"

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

RiverCardSharing::RiverCardSharing(const GameTree& tree, int threads) : saved_(river_card_team) {
  river_card_team = RiverBoardsShareable(tree) ? std::max(threads, 1) : 1;
}

RiverCardSharing::~RiverCardSharing() { river_card_team = saved_; }

bool RiverBoardsShareable(const GameTree& tree) { return !(tree.river_mode == 3 && tree.data_version <= 9); }

int RiverCardTeam() { return river_card_team; }

void RunRiverCardTasks(const GameTree& tree, int count, const std::function<void(int)>& task) {
  const int team = river_card_team;
  TeamScope alone(1);  // the calling thread runs tasks of the team too
  RunSubgameTasks(tree, count, task, team);
}

void RunRiverCardJobs(GameTree& tree, int32_t turn, std::vector<RiverCardJob>& jobs, bool sums) {
  const std::vector<cards::RiverTables>& rivers = tree.board_tables->turns[turn].rivers;
  const int river_count = static_cast<int>(rivers.size());
  const bool best_response = tree.pass_mode == kBestResponsePass;
  for (RiverCardJob& job : jobs) {
    job.values.resize(rivers.size());
    if (best_response) job.best_values.resize(rivers.size());
  }
  auto run = [&](size_t first, size_t end) {
    RunRiverCardTasks(tree, static_cast<int>(end - first) * river_count, [&](int k) {
      RiverCardJob& job = jobs[first + static_cast<size_t>(k / river_count)];
      const int32_t r = k % river_count;
      TraversalContext child(&tree, job.node, turn, r);
      RestrictReach(rivers[r], child.reach, *job.reach);
      if (job.own_reach != nullptr && job.own_reach->count > 0) RestrictReach(rivers[r], child.own_reach, *job.own_reach);
      CFRTraverse(child);
      // Unpooled copies: the pass's thread adds and releases them.
      job.values[r].CopyFrom(child.values);
      if (best_response) job.best_values[r].CopyFrom(child.best_values);
    });
  };
  if (!TreeNeedsRiverOpening(tree)) return run(0, jobs.size());
  for (size_t k = 0; k < jobs.size(); ++k) {
    RiverStoragesOpen open(tree, *jobs[k].node, turn, false, sums);
    run(k, k + 1);
  }
}

}  // namespace skarvel::engine
