/*
 * Checks how a compression pair changes a game tree. ScheduleFor is tested by itself as a function
 * of root street and pair. ApplyCompression then works on the installed game_tree, while
 * ApplyCompressionTo works on a prepared tree that has not been installed; both update the tree's
 * schedule and its nodes' storages.
 */
#include "engine/tree_compression.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/solver_stats.h"
#include "engine/storage_alloc.h"
#include "storage/compressed_river_storage.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Records;

constexpr CompressionPair kNone{0, 0}, kLow{0, 1}, kMedium{1, 1}, kHigh{1, 2}, kMax{2, 2}, kFast{0, 3};

TEST(SolverScheduleTest, PairsAndRootStreetsSetTheSchedule) {
  struct Case {
    int root_street;
    CompressionPair pair;
    double alpha, cap;
    int threshold, iteration_cap;
  };
  const double kNoCap = std::numeric_limits<double>::max();
  // Street and pair act separately: a river root gives alpha 4.0 and no weight cap under either
  // pair tried, kMax gives the river threshold 30, and kFast gives 2200 iterations instead of
  // 9000.
  const Case cases[] = {
      {1, kNone, 1.5, 262143.0, 0, 9000},   {1, kFast, 1.5, 262143.0, 0, 2200},
      {1, kMax, 1.5, 262143.0, 30, 9000},   {1, kHigh, 1.5, 262143.0, 0, 9000},
      {1, kMedium, 1.5, 262143.0, 0, 9000}, {2, kFast, 1.5, 262143.0, 0, 2200},
      {3, kNone, 4.0, kNoCap, 0, 9000},     {3, kMax, 4.0, kNoCap, 30, 9000},
  };
  for (const Case& c : cases) {
    const SolverSchedule schedule = ScheduleFor(c.root_street, c.pair);
    EXPECT_EQ(schedule.average_alpha, c.alpha);
    EXPECT_EQ(schedule.average_weight_cap, c.cap);
    EXPECT_EQ(schedule.river_threshold, c.threshold);
    EXPECT_EQ(schedule.iteration_cap, c.iteration_cap);
  }
}

class TreeCompressionTest : public testing::EngineTreeTest {};

// A turn tree keeps the pair {0, 0}, but "fast" still caps the iterations.
TEST_F(TreeCompressionTest, TurnTreesKeepTheEmptyPairButTakeTheSchedule) {
  BuildSpec spec;
  spec.records = Records(CheckDown(2, 60));
  spec.turn_card = Card("Qc");
  CreateGameTree(spec.Input());
  // A new tree has no iterations, so the count and the history are filled first; otherwise the
  // checks for a reset below would prove nothing.
  game_tree->iterations = 40;
  AppendStats({});
  ASSERT_TRUE(ApplyCompression(kFast));
  EXPECT_EQ(game_tree->compression_level, 0);
  EXPECT_EQ(game_tree->river_mode, 0);
  EXPECT_EQ(game_tree->schedule.iteration_cap, 2200);
  EXPECT_EQ(game_tree->iterations, 0);
  EXPECT_TRUE(CopyStatsHistory().empty());
  for (const GameNode& node : game_tree->nodes) {
    if (node.IsDecision()) {
      EXPECT_NE(node.regret_storage, nullptr);
    }
  }

  // A second call replaces the first one's schedule: the cap goes back from 2200 to 9000.
  ASSERT_TRUE(ApplyCompression(kNone));
  EXPECT_EQ(game_tree->schedule.iteration_cap, 9000);
}

TEST_F(TreeCompressionTest, CodedPairsGiveRiverNodesCompressedStorage) {
  EXPECT_FALSE(ApplyCompression(kNone));  // no tree
  BuildSpec spec;
  spec.records = Records(testing::BetOrCheckFromFlop());
  PreparedTree prepared = PrepareGameTree(spec.Input());
  struct Case {
    CompressionPair pair;
    bool coded_regrets, coded_sums;
    int threshold;
  };
  // The same prepared tree takes the pairs one after another, so each call must also replace the
  // storages the previous pair left: regrets are uncoded for kLow and coded from kMedium on.
  for (const Case& c : {Case{kLow, false, true, 0}, Case{kMedium, true, true, 0}, Case{kHigh, true, true, 0},
                        Case{kMax, true, true, 30}}) {
    ASSERT_TRUE(ApplyCompressionTo(prepared, c.pair));
    EXPECT_EQ(prepared.tree->compression_level, c.pair.level);
    EXPECT_EQ(prepared.tree->river_mode, c.pair.river_mode);
    EXPECT_EQ(prepared.tree->schedule.river_threshold, c.threshold);
    int river_nodes = 0;
    for (const GameNode& node : prepared.tree->nodes) {
      if (!node.IsDecision() || node.street != 3) continue;
      ++river_nodes;
      const bool regrets = dynamic_cast<storage::CompressedRiverStorage*>(node.regret_storage.get()) != nullptr;
      const bool sums = dynamic_cast<storage::CompressedRiverStorage*>(node.average_storage.get()) != nullptr;
      EXPECT_EQ(regrets, c.coded_regrets);
      EXPECT_EQ(sums, c.coded_sums);
    }
    // Without a river decision the loop would check nothing and still pass; this tree has four.
    EXPECT_GT(river_nodes, 0);
  }
}

}  // namespace
}  // namespace skarvel::engine
