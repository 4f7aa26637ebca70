#include "engine/distributed/subgame_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/distributed/dealt_storage.h"
#include "engine/storage_alloc.h"
#include "engine/tree_build_error.h"
#include "engine/tree_compression.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Decision;
using testing::Fold;
using testing::Node;
using testing::Records;
using testing::Showdown;

// Two subgame roots in tree order: A, the showdown after a flop all-in (1
// terminal), and B, the turn after a flop check-through (3 terminals, with a
// river root below). Without isomorphism every turn has 48 rivers, so B's
// subgames cost 144 and A's 48.
Node TwoRootTree() {
  const Node turn = Decision(0, 2, {Decision(1, 2, {CheckDown(3, 50)}), Decision(1, 2, {Showdown(90), Fold(50)})});
  return Decision(0, 1, {Decision(1, 1, {Showdown(300), Fold(50)}), Decision(1, 1, {turn})});
}

class SubgameRegistryTest : public testing::EngineTreeTest {
 protected:
  void SetUp() override {
    BuildSpec spec;
    spec.records = Records(TwoRootTree());
    prepared_ = PrepareGameTree(spec.Input());
    const GameTree& tree = *prepared_.tree;
    for (int32_t i = 0; i < int32_t(tree.nodes.size()); ++i) {
      if (!IsSubgameRoot(tree, i)) continue;
      (root_a_ < 0 ? root_a_ : root_b_) = i;
    }
  }
  void TearDown() override {
    ResetWorkerIdentity();
    EngineTreeTest::TearDown();
  }
  const GameTree& Tree() const { return *prepared_.tree; }

  PreparedTree prepared_;
  int32_t root_a_ = -1;
  int32_t root_b_ = -1;
};

TEST_F(SubgameRegistryTest, RootsAreTheFirstNodesAfterTheFlop) {
  ASSERT_GE(root_a_, 0);
  ASSERT_GE(root_b_, 0);
  EXPECT_EQ(Tree().nodes[root_a_].kind, kShowdownNode);
  EXPECT_EQ(Tree().nodes[root_b_].street, 2);
  const SubgameRegistry registry = AssignSubgamesToWorkers(Tree(), {});
  EXPECT_EQ(registry.subgame_root_count, 2);
  EXPECT_TRUE(registry.worker_subgame_lists.empty());
  for (int32_t i = 0; i < int32_t(Tree().nodes.size()); ++i) {
    const GameNode& node = Tree().nodes[i];
    const bool below_b = i >= root_b_ && node.IsDecision();
    EXPECT_EQ(registry.subgame_root_of_node[i], below_b ? root_b_ : -1) << i;
    EXPECT_EQ(registry.RootOf(i), below_b ? root_b_ : 0) << i;
  }
}

// Weights 2 and 1 deal subgames in the repeating pattern 0 1 0 0 1 0 (the loads
// meet again after six); B's 49 subgames come first, in turn order, then A's.
TEST_F(SubgameRegistryTest, SubgamesAreDealtByCostAndWeight) {
  const SubgameRegistry registry = AssignSubgamesToWorkers(Tree(), {2.0, 1.0});
  const int pattern[6] = {0, 1, 0, 0, 1, 0};
  std::vector<SubgameEntry> expected_lists[2];
  for (int k = 0; k < 98; ++k) {
    const bool in_b = k < 49;
    const int turn = in_b ? k : k - 49;
    const int worker = pattern[k % 6];
    expected_lists[worker].push_back({int16_t(in_b ? 1 : 0), uint8_t(turn)});
    const int32_t root = in_b ? root_b_ : root_a_;
    for (int w = 0; w < 2; ++w)
      EXPECT_EQ(registry.worker_subgame_keys[w].count({turn, root}), w == worker ? 1u : 0u) << k;
  }
  EXPECT_EQ(registry.worker_subgame_lists[0], expected_lists[0]);
  EXPECT_EQ(registry.worker_subgame_lists[1], expected_lists[1]);

  const SubgameRegistry even = AssignSubgamesToWorkers(Tree(), {1.0, 1.0, 1.0});
  for (int k = 0; k < 98; ++k) {
    const int32_t root = k < 49 ? root_b_ : root_a_;
    EXPECT_EQ(even.worker_subgame_keys[k % 3].count({k % 49, root}), 1u) << k;
  }
}

TEST_F(SubgameRegistryTest, RiverRootsBelongToTheirSubgamesOwner) {
  const SubgameRegistry registry = AssignSubgamesToWorkers(Tree(), {2.0, 1.0});
  int32_t river_root = -1;
  for (int32_t i = 0; i < int32_t(Tree().nodes.size()); ++i)
    if (IsRiverRoot(Tree(), i)) river_root = i;
  ASSERT_GT(river_root, root_b_);
  for (int turn = 0; turn < 49; ++turn) {
    for (int w = 0; w < 2; ++w) {
      const bool owns = registry.WorkerOwns(w, root_b_, turn);
      EXPECT_EQ(registry.worker_river_keys[w].count({turn, river_root}), owns ? 1u : 0u);
    }
  }
  EXPECT_EQ(registry.worker_river_keys[0].size() + registry.worker_river_keys[1].size(), 49u);
}

TEST_F(SubgameRegistryTest, LookupsNeverChangeTheRegistry) {
  const SubgameRegistry registry = AssignSubgamesToWorkers(Tree(), {1.0});
  const size_t keys = registry.worker_subgame_keys[0].size();
  EXPECT_FALSE(registry.WorkerOwns(1, root_b_, 0));  // no such worker
  EXPECT_FALSE(registry.WorkerOwns(-1, root_b_, 0));
  EXPECT_FALSE(registry.WorkerOwns(0, root_b_, 49));  // no such turn record
  EXPECT_EQ(registry.RootOf(1 << 20), 0);            // no such node
  EXPECT_EQ(registry.worker_subgame_keys[0].size(), keys);
  EXPECT_EQ(keys, 98u);
}

// A binary tree of flop bets, 15 levels deep, ends in 32768 flop all-ins: one
// subgame root more than worker lists can name.
TEST_F(SubgameRegistryTest, TooManyRootsAreRefusedOnlyWithWorkers) {
  std::vector<FlatNode> records;
  auto add = [&](auto& self, int parent, int depth) -> void {
    const int index = int(records.size());
    records.push_back({kDecisionNode, parent, depth % 2, 1, 0});
    if (depth == 15) {
      records.push_back({kShowdownNode, index, -1, -1, 100});
      records.push_back({kFoldNode, index, -1, -1, 50});
      return;
    }
    self(self, index, depth + 1);
    self(self, index, depth + 1);
  };
  add(add, -1, 0);
  BuildSpec spec;
  spec.records = records;
  PreparedTree prepared = PrepareGameTree(spec.Input());
  EXPECT_EQ(prepared.tree->registry.subgame_root_count, 32768);
  EXPECT_THROW(AssignSubgamesToWorkers(*prepared.tree, {1.0}), TreeBuildError);
  SetMasterWorkers({1.0});
  EXPECT_THROW(PrepareGameTree(spec.Input()), TreeBuildError);
}

// A tree keeps the deal it was built with, made for the part this process had
// then; the part it has now decides whether the subgames are solved here at all.
TEST_F(SubgameRegistryTest, LocalSubgamesFollowTheTreesDealAndThisProcessesPart) {
  InstallGameTree(std::move(prepared_));
  const int32_t root = 0;
  EXPECT_EQ(game_tree->registry.role, DealRole::kAlone);
  EXPECT_TRUE(IsLocalSubgame(*game_tree, root, 0));  // neither master nor worker
  EXPECT_EQ(FindSubgameWorker(*game_tree, root, Card("Qc"), -1), -1);

  SetMasterWorkers({1.0, 1.0});
  // The tree dealt alone holds every subgame, whatever this process has become: its
  // deal is the one answer. It is no tree to solve with these workers, which never
  // got it.
  EXPECT_TRUE(game_tree->registry.IsLocal(root, 0));
  EXPECT_TRUE(IsLocalSubgame(*game_tree, root, 0));
  EXPECT_FALSE(SubgamesOnWorkers());
  EXPECT_FALSE(TreeMatchesWorkerIdentity());
  EXPECT_TRUE(TreeDealtForOtherWorkers());
  // The master's deal comes with the next build.
  BuildSpec spec;
  spec.records = Records(TwoRootTree());
  CreateGameTree(spec.Input());
  const SubgameRegistry& registry = game_tree->registry;
  EXPECT_EQ(registry.role, DealRole::kMaster);
  EXPECT_TRUE(TreeMatchesWorkerIdentity());
  int32_t b = -1;
  for (int32_t i = 0; i < int32_t(game_tree->nodes.size()); ++i)
    if (IsSubgameRoot(*game_tree, i)) b = i;
  const int turn = game_tree->board_tables->turn_index[Card("Qc")];
  EXPECT_FALSE(registry.IsLocal(b, turn));
  const int expected = registry.WorkerOwns(0, b, turn) ? 0 : 1;
  EXPECT_TRUE(registry.WorkerOwns(expected, b, turn));
  EXPECT_EQ(FindSubgameWorker(*game_tree, b, Card("Qc"), -1), expected);
  EXPECT_EQ(FindSubgameWorker(*game_tree, b, -1, -1), -1);
  EXPECT_EQ(FindSubgameWorker(*game_tree, b, Card("Td"), -1), -1);  // a flop card has no turn record

  // Its workers gone, the master's tree still has its subgames elsewhere.
  SetMasterWorkers({});
  EXPECT_TRUE(SubgamesOnWorkers());
  EXPECT_FALSE(IsLocalSubgame(*game_tree, b, turn));
  EXPECT_FALSE(TreeMatchesWorkerIdentity());
  EXPECT_TRUE(TreeDealtForOtherWorkers());
}

// A tree's storages hold what its own deal gives, even when they are made and
// filled before it becomes the process's tree (as a load does) while the tree in
// place was dealt for other weights.
TEST_F(SubgameRegistryTest, StoragesMadeBeforeTheInstallFollowTheirTreesDeal) {
  BuildSpec spec;
  spec.records = Records(TwoRootTree());
  SetWorkerIdentity(1, {1.0, 1.0});
  CreateGameTree(spec.Input());
  ASSERT_TRUE(ApplyCompression({0, 0}));
  ASSERT_TRUE(EnsureStorageAllocated(*game_tree));
  EXPECT_TRUE(StorageFollowsDeal(*game_tree));

  SetWorkerIdentity(1, {3.0, 1.0});
  PreparedTree next = PrepareGameTree(spec.Input());
  ASSERT_TRUE(ApplyCompressionTo(next, {0, 0}));
  ASSERT_TRUE(EnsureStorageAllocated(*next.tree));
  EXPECT_NE(next.tree->registry.worker_subgame_keys[1], game_tree->registry.worker_subgame_keys[1]);
  EXPECT_TRUE(StorageFollowsDeal(*next.tree));
  InstallGameTree(std::move(next));
  EXPECT_TRUE(TreeMatchesWorkerIdentity());
  EXPECT_TRUE(StorageFollowsDeal(*game_tree));
}

// A worker stays one for the rest of its life: try it in a fresh process (the
// thread pool of the card tables does not survive a plain fork).
TEST_F(SubgameRegistryTest, AWorkerSolvesOnlyItsOwnSubgames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetWorkerIdentity(1, {1.0, 1.0});
        BuildSpec spec;
        spec.records = Records(TwoRootTree());
        CreateGameTree(spec.Input());
        int32_t b = -1;
        for (int32_t i = 0; i < int32_t(game_tree->nodes.size()); ++i)
          if (IsSubgameRoot(*game_tree, i)) b = i;
        const SubgameRegistry& registry = game_tree->registry;
        bool ok = IsWorker() && !HasWorkers() && registry.role == DealRole::kWorker;
        for (int turn = 0; turn < 49; ++turn) {
          ok = ok && IsLocalSubgame(*game_tree, b, turn) == registry.WorkerOwns(1, b, turn);
          ok = ok && registry.WorkerOwns(0, b, turn) != registry.WorkerOwns(1, b, turn);
        }
        // Another index later: the tree's storages still hold worker 1's share.
        SetWorkerIdentity(0, {1.0, 1.0});
        for (int turn = 0; turn < 49; ++turn) ok = ok && registry.IsLocal(b, turn) == registry.WorkerOwns(1, b, turn);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace skarvel::engine
