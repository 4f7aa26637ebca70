// The compression levels solve the same game: "medium" and "high" run the same arithmetic on
// losslessly coded rows, "max" is "high" with the river nodes apart for the first 30 iterations,
// and "low" keeps its strategy sums in another 16-bit form than "fast". A small flop tree, a few
// iterations, isomorphism off (every turn card's subtree is coded).
#include <gtest/gtest.h>

#include "engine/compression_pair.h"
#include "engine/solver_stats.h"
#include "engine/traverse/averaging.h"
#include "engine/tree_compression.h"
#include "storage/compressed_river_storage.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BuildSpec;
using testing::Decision;
using testing::Fold;
using testing::Node;
using testing::RangeOf;
using testing::Records;
using testing::Showdown;

constexpr CompressionPair kLow{0, 1}, kMedium{1, 1}, kHigh{1, 2}, kMax{2, 2}, kFast{0, 3};

// Bet half the pot or check on every street; calls go on to the next street.
Node StreetLines(int street, double half) {
  const auto next = [&](double h) { return street == 3 ? Showdown(h) : StreetLines(street + 1, h); };
  return Decision(0, street,
                  {Decision(1, street, {next(2 * half), Fold(half)}),
                   Decision(1, street, {Decision(0, street, {next(2 * half), Fold(half)}), next(half)})});
}

class CompressionLevelsTest : public testing::SolverTest {
 protected:
  // `go steps` from a fresh tree at the pair; averaging (and river strategy sums) from the
  // third iteration on, so that best responses play against coded averages.
  SolverStats SolveAt(CompressionPair pair, int steps, int river_threshold = -1) {
    BuildSpec spec;
    spec.records = Records(StreetLines(1, 50));
    spec.ranges[0] = RangeOf({"AsAc", "QdQh", "7s6s", "5c4c"});
    spec.ranges[1] = RangeOf({"JsJc", "AsKs", "9c8c", "Th8h"});
    Build(spec);
    EXPECT_TRUE(ApplyCompression(pair));
    if (river_threshold >= 0) game_tree->schedule.river_threshold = river_threshold;
    game_tree->averaging_delay = 2;
    const SolverStats stats = Solve(steps);
    ExpectEveryRiverSubtreeClosed();
    return stats;
  }

  // The walks pair every open with a close.
  void ExpectEveryRiverSubtreeClosed() {
    for (const GameNode& node : game_tree->nodes)
      for (const auto* storage : {node.regret_storage.get(), node.average_storage.get()})
        if (auto* coded = dynamic_cast<const storage::CompressedRiverStorage*>(storage)) {
          for (int32_t i = 0; i < coded->Layout().subtree_count; ++i) EXPECT_FALSE(coded->IsOpen(i));
        }
  }
};

void ExpectSame(const SolverStats& a, const SolverStats& b) {
  EXPECT_EQ(a.iteration, b.iteration);
  EXPECT_EQ(a.value[0], b.value[0]);
  EXPECT_EQ(a.value[1], b.value[1]);
  EXPECT_EQ(a.best_response[0], b.best_response[0]);
  EXPECT_EQ(a.best_response[1], b.best_response[1]);
}

TEST_F(CompressionLevelsTest, MediumAndHighGiveTheSameResults) {
  const SolverStats medium = SolveAt(kMedium, 8);
  EXPECT_GT(medium.exploitability, 0.0);
  ExpectSame(SolveAt(kHigh, 8), medium);
}

TEST_F(CompressionLevelsTest, MaxIsHighWithTheRiverThreshold) {
  const SolverStats max = SolveAt(kMax, 8);
  EXPECT_EQ(game_tree->schedule.river_threshold, 30);
  ExpectSame(SolveAt(kHigh, 8, 30), max);
  // Without the threshold the paths part: the runs of equal hands are averaged only with it.
  const SolverStats high = SolveAt(kHigh, 8);
  EXPECT_NE(high.exploitability, max.exploitability);
}

TEST_F(CompressionLevelsTest, LowAgreesWithFastWithinTheAccuracy) {
  const SolverStats fast = SolveAt(kFast, 16);
  const SolverStats low = SolveAt(kLow, 16);
  EXPECT_NEAR(low.exploitability, fast.exploitability, 0.002 * 100);  // pot 100
  EXPECT_NEAR(low.value[0], fast.value[0], 0.001 * 100);
  EXPECT_NE(low.exploitability, fast.exploitability);  // the two keep their sums differently
  // "low" keeps the regrets of "none" (16-bit, uncoded): the same results before averaging.
  ExpectSame(SolveAt(kLow, 2), SolveAt({0, 0}, 2));
}

}  // namespace
}  // namespace skarvel::engine
