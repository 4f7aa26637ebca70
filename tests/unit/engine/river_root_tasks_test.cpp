// The cut of a river tree into the task subtrees its update passes are shared in.
// (That the shared passes compute what one batch computes is pinned by the
// trajectory test of solver_results_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/traverse/river_root_tasks.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Records;

constexpr RiverTaskCosts kFree{0, 0, 1.0, 0};  // sharing costs nothing

class RiverTaskPlanTest : public testing::SolverTest {
 protected:
  void BuildRiver(const testing::Node& root, bool every_combination = false) {
    BuildSpec spec;
    spec.records = Records(root);
    spec.turn_card = Card("Qc");
    spec.river_card = Card("3s");
    if (every_combination)
      for (auto& range : spec.ranges) range.assign(cards::kComboCount, 1.0);
    Build(spec);
  }
};

TEST_F(RiverTaskPlanTest, TasksAreDisjointDecisionSubtreesTakenHeaviestFirst) {
  BuildRiver(RaisingRiverTree());
  const GameTree& tree = *game_tree;
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const RiverTaskPlan plan = PlanRiverTasks(tree, threads, kFree);
    ASSERT_EQ(plan.marked.size(), tree.nodes.size());
    EXPECT_EQ(plan.max_threads, threads);
    EXPECT_GE(plan.tasks, 4);
    EXPECT_GE(plan.team, 2);
    EXPECT_LE(plan.team, threads);
    EXPECT_EQ(plan.marked[0], 0) << "the root stays with the pass's thread";

    // Walk the tree: no task lies inside another, every task root is a decision
    // node, and the tasks' weights come in walk order.
    std::vector<int64_t> walk_weights;
    auto walk = [&](auto& self, int32_t node, bool inside) -> void {
      if (plan.marked[node]) {
        EXPECT_FALSE(inside) << "task " << node << " lies inside another";
        EXPECT_TRUE(tree.nodes[node].IsDecision());
        walk_weights.push_back(RiverSubtreeWeight(tree, node));
      }
      for (int32_t child : tree.nodes[node].children) self(self, child, inside || plan.marked[node]);
    };
    walk(walk, 0, false);
    ASSERT_EQ(static_cast<int>(walk_weights.size()), plan.tasks);

    std::vector<int32_t> sorted = plan.order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> positions(plan.tasks);
    std::iota(positions.begin(), positions.end(), 0);
    EXPECT_EQ(sorted, positions) << "every task is handed out once";
    for (size_t k = 1; k < plan.order.size(); ++k)
      EXPECT_GE(walk_weights[plan.order[k - 1]], walk_weights[plan.order[k]]);
    // The more threads, the finer the cut.
    const int64_t whole = RiverSubtreeWeight(tree, 0);
    EXPECT_LT(walk_weights[plan.order[0]], threads == 2 ? whole : whole / 3);
  }
}

TEST_F(RiverTaskPlanTest, SmallTreesAndOneThreadStayOnThePassThread) {
  BuildRiver(RaisingRiverTree());
  // A few hands: starting a team costs more than the whole pass.
  RiverTaskPlan plan = PlanRiverTasks(*game_tree, 8);
  EXPECT_EQ(plan.team, 1);
  EXPECT_EQ(plan.tasks, 0);
  EXPECT_EQ(std::count(plan.marked.begin(), plan.marked.end(), 1), 0);
  plan = PlanRiverTasks(*game_tree, 1, kFree);
  EXPECT_EQ(plan.team, 1);
  EXPECT_EQ(plan.tasks, 0);

  // One decision below the root: nothing to share.
  BuildRiver(CheckDown(3, 50));
  plan = PlanRiverTasks(*game_tree, 8, kFree);
  EXPECT_EQ(plan.team, 1);
  EXPECT_EQ(plan.tasks, 0);
}

TEST_F(RiverTaskPlanTest, RangesOfEveryCombinationAreShared) {
  BuildRiver(RaisingRiverTree(), true);
  const RiverTaskPlan plan = PlanRiverTasks(*game_tree, 8);
  EXPECT_GE(plan.team, 2);
  EXPECT_GE(plan.tasks, plan.team);
}

// Another thread only joins when the plan for one fewer used them all: a plan never
// takes a larger team that the estimate finds slower, so more threads never plan a
// slower pass. Costs per thread make a small team the fastest.
TEST_F(RiverTaskPlanTest, MoreThreadsNeverPlanASlowerPass) {
  BuildRiver(RaisingRiverTree(), true);
  for (const RiverTaskCosts& costs : {RiverTaskCosts{}, RiverTaskCosts{6000, 1000, 0.8, 40000}}) {
    int previous = PlanRiverTasks(*game_tree, 1, costs).team;
    for (int threads = 2; threads <= 8; ++threads) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << costs.region_thread << " per thread");
      const int team = PlanRiverTasks(*game_tree, threads, costs).team;
      EXPECT_TRUE(team == previous || team == threads) << "team " << team << " after " << previous;
      previous = team;
    }
  }
  const RiverTaskPlan costly = PlanRiverTasks(*game_tree, 8, RiverTaskCosts{0, 0, 1.0, 1e9});
  EXPECT_EQ(costly.team, 1) << "a team that costs more than the pass is not started";
  const RiverTaskPlan cheap = PlanRiverTasks(*game_tree, 8, RiverTaskCosts{0, 0, 1.0, 0});
  EXPECT_GE(cheap.team, 4);
}

}  // namespace
}  // namespace skarvel::engine
