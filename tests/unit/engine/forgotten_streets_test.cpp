// Forgotten streets: forget keeps the results and freezes the reach into every
// split subgame, re-solves of one subgame follow an independent double-precision
// CFR on that subgame with the same frozen reach, and forget, rebuild and
// solve_all_splits bring the tree back within the accuracy it was solved to.
#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <vector>

#include "cards/combos.h"
#include "engine/compression_pair.h"
#include "engine/forgotten_streets.h"
#include "engine/node_board.h"
#include "engine/query/partial_solve.h"
#include "engine/solver_pass.h"
#include "engine/split_resolve.h"
#include "engine/split_subgames.h"
#include "engine/storage_alloc.h"
#include "engine/subgame_resolve.h"
#include "engine/traverse/node_strategy.h"
#include "engine/traverse/team_region.h"
#include "storage/compressed_river_storage.h"
#include "storage/short_river_storage.h"
#include "unit/engine/inert_storage.h"
#include "unit/engine/reference_cfr.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BuildSpec;
using testing::Card;
using testing::Decision;
using testing::Fold;
using testing::Node;
using testing::RangeOf;
using testing::Records;
using testing::ReferenceCfr;
using testing::Showdown;

constexpr double kPot = 100;
constexpr double kHalfPot = kPot / 2;

// A river pot of twice `half`: OOP bets half the pot (IP may raise to three
// times) or checks (IP may bet half the pot).
Node RiverBetting(double half) {
  const Node facing_bet =
      Decision(1, 3, {Decision(0, 3, {Showdown(4 * half), Fold(2 * half)}), Showdown(2 * half), Fold(half)});
  const Node facing_check = Decision(1, 3, {Decision(0, 3, {Showdown(2 * half), Fold(half)}), Showdown(half)});
  return Decision(0, 3, {facing_bet, facing_check});
}

// On the turn OOP bets half the pot (IP calls or folds) or checks (IP checks).
Node TurnLines(double half) {
  return Decision(0, 2, {Decision(1, 2, {RiverBetting(2 * half), Fold(half)}), Decision(1, 2, {RiverBetting(half)})});
}

// Checks on the flop, then the lines above on the turn and the river.
Node CheckedFlop() { return Decision(0, 1, {Decision(1, 1, {TurnLines(kHalfPot)})}); }

// Two dozen hands each: with fewer, river subgames have many equilibria, and
// re-solving them from their reach alone lands on ones the turn does not expect.
std::vector<double> TurnOop() {
  auto range = RangeOf({"AsAc", "AhAd", "KsKc", "QdQh", "7s6s", "8h7h", "5c4c", "Jc9c", "Kc3c", "8d7d", "AdQs", "AsJs",
                        "AcJc", "KhJh", "Th9h", "Ts9s", "8s8c", "8h8d", "4s4c", "AhQh", "KcQs", "6d5d", "Ad2d", "Ks8s"});
  range[cards::ComboIndexOf(cards::ParseCards("7s6s"))] = 0.5;
  return range;
}
std::vector<double> TurnIp() {
  auto range = RangeOf({"JsJc", "JhJd", "AsKs", "AhKh", "3h3c", "9c8c", "KdQd", "Th8h", "6s6c", "QsJs", "5d5c", "TsTc",
                        "ThTs", "7h7c", "AcTc", "Kh9h", "QhJh", "7c5c", "6h5h", "Ad5d", "Jd8d", "9s7s", "AhJd", "KsTs"});
  range[cards::ComboIndexOf(cards::ParseCards("9c8c"))] = 0.75;
  return range;
}

class ForgottenStreetsTest : public testing::SolverTest {
 protected:
  void TearDown() override {
    SetRecalcTargets(0, 0, 0);
    SolverTest::TearDown();
  }

  GameTree& Tree() { return *game_tree; }

  void BuildTurn(std::vector<double> oop = TurnOop(), std::vector<double> ip = TurnIp()) {
    BuildSpec spec;
    spec.records = Records(TurnLines(kHalfPot));
    spec.turn_card = Card("Qc");
    spec.ranges[0] = std::move(oop);
    spec.ranges[1] = std::move(ip);
    Build(spec);
  }

  // A few hands each: flop trees are solved for a few iterations only.
  void BuildFlop(CompressionPair pair = {0, 0}) {
    BuildSpec spec;
    spec.records = Records(CheckedFlop());
    spec.ranges[0] = RangeOf({"AsAc", "KsKc", "7s6s", "8d7d", "QdJd"});
    spec.ranges[1] = RangeOf({"JsJc", "AsKs", "9c8c", "KdQd", "Th8h"});
    Build(spec);
    ASSERT_TRUE(ApplyCompression(pair));
  }

  // The river root after check and check on the turn (and on the flop).
  int32_t CheckedRiverRoot() { return Tree().nodes[Tree().nodes[TurnRoot()].children[1]].children[0]; }
  int32_t TurnRoot() { return Tree().nodes[0].street == 2 ? 0 : Tree().nodes[Tree().nodes[0].children[0]].children[0]; }

  cards::BoardIndices Board(const char* turn, const char* river) {
    return LookupBoardIndices(Tree(), Card(turn), river ? Card(river) : -1);
  }

  // Allocates the subgame's storage (anew with force) and re-solves it.
  SubgameSolve Resolve(int32_t root, cards::BoardIndices board, bool force) {
    std::lock_guard lock(solver_mutex);
    EXPECT_TRUE(AllocateNodeStorage(Tree(), root, force));
    return SolveSubgameLocked(Tree(), root, board.turn, board.river, force);
  }

  // The reference CFR on a river subgame of the tree, from the reach its split entry keeps.
  ReferenceCfr SubgameReference(int32_t root, cards::BoardIndices board, const Node& description) {
    GameTree& tree = Tree();
    const cards::RiverTables& river = tree.board_tables->turns[board.turn].rivers[board.river];
    std::vector<double> ranges[2];
    for (int p = 0; p < 2; ++p) {
      eval::FloatBuffer reach;
      SubgameReach(tree, tree.nodes[root], board.turn, board.river, SplitEntry(tree.nodes[root], board.turn).reach[p],
                   reach);
      ranges[p].assign(cards::kComboCount, 0.0);
      for (size_t h = 0; h < river.hands.size(); ++h)
        ranges[p][cards::ComboIndexOf(river.hands[h])] = reach.HasData() ? reach.data[h] : 0.0;
    }
    ReferenceCfr reference(description, river.board, ranges, game_tree->averaging_delay);
    reference.SetAveraging(game_tree->schedule.average_alpha, game_tree->schedule.average_weight_cap);
    return reference;
  }

  static std::vector<SplitCardState*> RiverEntries(GameTree& tree) {
    std::vector<SplitCardState*> entries;
    for (GameNode& node : tree.nodes)
      if (node.split_states && node.street == kRiverStreet) entries.push_back(&node.split_states[tree.root_turn]);
    return entries;
  }
};

void ExpectSameResults(const SolverStats& a, const SolverStats& b) {
  EXPECT_EQ(a.iteration, b.iteration);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(a.value[p], b.value[p]);
    EXPECT_EQ(a.best_response[p], b.best_response[p]);
  }
  EXPECT_EQ(a.exploitability, b.exploitability);
}

TEST_F(ForgottenStreetsTest, ForgetKeepsTheResultsAndDropsTheStreet) {
  BuildTurn();
  const SolverStats solved = Solve(60);
  ForgetStreets(kRiverStreet);
  GameTree& tree = Tree();
  EXPECT_EQ(tree.forgotten_street, kRiverStreet);
  EXPECT_EQ(TreeFlagsText(), "INCOMPLETE_TREE");
  for (const GameNode& node : tree.nodes) {
    if (!node.IsDecision()) continue;
    EXPECT_EQ(node.regret_storage != nullptr, node.street < kRiverStreet);
    EXPECT_EQ(node.allocated, node.street < kRiverStreet ? 1 : 0);
  }
  for (const SplitCardState* entry : RiverEntries(tree)) {
    EXPECT_EQ(entry->no_accumulate, 1);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(entry->path_reach[p], 1);
      EXPECT_NEAR(ReachSum(entry->reach[p]), 200.0, 1e-3);
    }
  }
  // The best-response passes take the values stored at the split roots: the
  // results stay what they were, also after a subgame was re-solved.
  ExpectSameResults(Results(), solved);
  SetRecalcTargets(0, 0, 1e9);
  Resolve(CheckedRiverRoot(), Board("Qc", "2h"), false);
  ExpectSameResults(Results(), solved);
  EXPECT_EQ(tree.iterations, 60);
  EXPECT_EQ(game_tree->storage_iteration.load(), 60);
  EXPECT_FALSE(StartSolver(1, true, true) == StartResult::kStarted);
}

// Never solved, every action has the same probability, so each player's reach into
// every river subgame is the root weights, scaled to 200.
TEST_F(ForgottenStreetsTest, UnsolvedTreeKeepsThePathReachOfUniformStrategies) {
  BuildTurn();
  ForgetStreets(kRiverStreet);
  GameTree& tree = Tree();
  ASSERT_FALSE(RiverEntries(tree).empty());
  for (const SplitCardState* entry : RiverEntries(tree))
    for (int p = 0; p < 2; ++p) {
      const std::vector<float>& weights = tree.root_ranges.weights[p];
      double total = 0;
      for (float w : weights) total += w;
      ASSERT_EQ(entry->reach[p].count, static_cast<int32_t>(weights.size()));
      for (size_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(entry->reach[p].data[i], 200.0 * weights[i] / total, 1e-4);
    }
}

// Tree files do not keep reach that forget took from the strategy path: after the
// strategies are loaded, the same walk gives it again, scaled as forget scaled it.
TEST_F(ForgottenStreetsTest, StoredSplitReachIsTakenAgainFromTheStrategies) {
  BuildTurn();
  Solve(40);
  ForgetStreets(kRiverStreet);
  std::vector<std::vector<float>> frozen;
  for (SplitCardState* entry : RiverEntries(Tree()))
    for (int p = 0; p < 2; ++p) {
      eval::FloatBuffer& reach = entry->reach[p];
      frozen.emplace_back(reach.data, reach.data + (reach.HasData() ? reach.count : 0));
      // What a loader leaves where the file holds no reach.
      if (entry->path_reach[p]) reach.Release();
    }
  StoreSplitReach(Tree(), kRiverStreet);
  size_t k = 0;
  for (const SplitCardState* entry : RiverEntries(Tree()))
    for (int p = 0; p < 2; ++p, ++k) {
      const eval::FloatBuffer& reach = entry->reach[p];
      EXPECT_EQ(std::vector<float>(reach.data, reach.data + (reach.HasData() ? reach.count : 0)), frozen[k]);
    }
}

// IP's reach into every subgame is below 1% of OOP's: IP keeps what its entries
// accumulated while solving, scaled to 200.
TEST_F(ForgottenStreetsTest, SmallReachKeepsTheAccumulatedReach) {
  std::vector<double> ip = TurnIp();
  for (double& w : ip) w *= 0.001;
  BuildTurn(TurnOop(), ip);
  Solve(30);
  std::vector<std::vector<float>> accumulated;
  for (const SplitCardState* entry : RiverEntries(Tree())) {
    const eval::FloatBuffer& reach = entry->reach[1];
    accumulated.emplace_back(reach.data, reach.data + reach.count);
  }
  ForgetStreets(kRiverStreet);
  const std::vector<SplitCardState*> entries = RiverEntries(Tree());
  ASSERT_EQ(entries.size(), accumulated.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    EXPECT_EQ(entries[k]->path_reach[1], 0);
    double total = 0;
    for (float r : accumulated[k]) total += r;
    for (size_t i = 0; i < accumulated[k].size(); ++i)
      EXPECT_NEAR(entries[k]->reach[1].data[i], 200.0 * accumulated[k][i] / total, 1e-3);
  }
}

// A river re-solve runs the subgame alone from its frozen reach: its strategies and
// its measured exploitability follow the reference CFR of that subgame, also with
// rake, where the players' values do not add up to zero.
TEST_F(ForgottenStreetsTest, RiverResolveFollowsTheReference) {
  BuildTurn();
  Solve(40);
  ForgetStreets(kRiverStreet);
  const int32_t root = CheckedRiverRoot();
  // A river on which float and double CFR stay close for a hundred iterations (on
  // some, float rounding grows into other strategies within tens of iterations).
  const cards::BoardIndices board = Board("Qc", "8c");
  for (double rake : {0.0, 0.05}) {
    SCOPED_TRACE(::testing::Message() << "rake " << rake);
    SetRakeParams(rake, 3);
    ReferenceCfr reference = SubgameReference(root, board, RiverBetting(kHalfPot));
    reference.SetRake(rake, 3);
    double expected[3];
    for (int k = 0; k < 3; ++k) {
      reference.Iterate(k == 0 ? kFirstResolveCheck : kResolveCheckInterval);
      expected[k] = reference.Evaluate().exploitability;
    }
    if (rake > 0) {
      const ReferenceCfr::Results raked = reference.Evaluate();
      EXPECT_LT(raked.value[0] + raked.value[1], -0.1) << "the rake changes the stop value";
    }

    SetRecalcTargets(0, 0, expected[0] + 1.0);  // met at the first check
    SubgameSolve first = Resolve(root, board, true);
    EXPECT_EQ(first.iterations, 50);
    EXPECT_NEAR(first.exploitability, expected[0], 1e-3);

    // A target between the measurements after 75 and 100 iterations.
    ASSERT_GT(std::min(expected[0], expected[1]) - expected[2], 0.01);
    SetRecalcTargets(0, 0, (std::min(expected[0], expected[1]) + expected[2]) / 2);
    SubgameSolve second = Resolve(root, board, true);
    EXPECT_EQ(second.iterations, 100);
    EXPECT_NEAR(second.exploitability, expected[2], 1e-3);
  }
}

TEST_F(ForgottenStreetsTest, ResolveStopsAtItsTargetOrAfterAThousandIterations) {
  BuildTurn();
  Solve(40);
  ForgetStreets(kRiverStreet);
  const int32_t root = CheckedRiverRoot();
  const cards::BoardIndices board = Board("Qc", "Ah");
  SetRecalcTargets(0, 0, 0);
  const SubgameSolve exact = Resolve(root, board, true);
  EXPECT_EQ(exact.iterations, kMaxResolveIterations);
  EXPECT_GT(exact.exploitability, 0.0);

  SetRecalcTargets(0, 0, 0.005 * kPot);
  const double reached = SolvePartialNode(root, Card("Qc"), Card("Ah"));
  EXPECT_GT(reached, 0.0);
  EXPECT_LE(reached, 0.005 * kPot);
  // From scratch every time: the same result again.
  EXPECT_EQ(SolvePartialNode(root, Card("Qc"), Card("Ah")), reached);
  // Nothing to re-solve: a turn node, or a river node without its river card.
  EXPECT_EQ(SolvePartialNode(0, Card("Qc"), -1), 0.0);
  EXPECT_EQ(SolvePartialNode(root, Card("Qc"), -1), 0.0);
}

TEST_F(ForgottenStreetsTest, ResolvedMarksFollowTheStorages) {
  BuildTurn();
  Solve(30);
  ForgetStreets(kRiverStreet);
  SetRecalcTargets(0, 0, 1e9);
  const int32_t root = CheckedRiverRoot();
  const cards::BoardIndices two = Board("Qc", "2h"), ace = Board("Qc", "Ah");
  const SplitCardState& entry = Tree().nodes[root].split_states[two.turn];
  const uint64_t two_bit = uint64_t{1} << two.river, ace_bit = uint64_t{1} << ace.river;

  EXPECT_EQ(Resolve(root, two, false).iterations, 50);
  EXPECT_EQ(Resolve(root, two, false).iterations, 0) << "solved once without force";
  EXPECT_EQ(Resolve(root, ace, false).iterations, 50);
  EXPECT_EQ(entry.resolved_mask, two_bit | ace_bit);
  // A forced re-solve makes the subtree's storages anew: the other river's solution is gone.
  EXPECT_GT(SolvePartialNode(root, Card("Qc"), Card("Ah")), 0.0);
  EXPECT_EQ(entry.resolved_mask, ace_bit);
  EXPECT_GT(ResolveForgottenAncestor(Tree(), root, two.turn, two.river, false), 0.0);
  EXPECT_EQ(ResolveForgottenAncestor(Tree(), root, two.turn, two.river, false), 0.0);

  // A later forget starts with no subgame solved.
  RebuildStorage();
  ResolveAllSplits(kRiverStreet);
  ForgetStreets(kRiverStreet);
  for (const SplitCardState* state : RiverEntries(Tree())) EXPECT_EQ(state->resolved_mask, 0u);
}

TEST_F(ForgottenStreetsTest, RebuildWithoutAForgottenStreetChangesNothing) {
  BuildTurn();
  Solve(5);
  const uint32_t flags = Tree().flags;
  const storage::StorageInterface* storage = Tree().nodes[CheckedRiverRoot()].regret_storage.get();
  const MemoryCounters counters = TreeMemoryCounters(Tree());
  RebuildStorage();
  EXPECT_EQ(Tree().flags, flags);
  EXPECT_EQ(Tree().nodes[CheckedRiverRoot()].regret_storage.get(), storage);
  EXPECT_EQ(TreeMemoryCounters(Tree()).bytes[3], counters.bytes[3]);
}

// forget, rebuild_forgotten_streets, solve_all_splits: the river strategies are
// solved again from the frozen reach, and the tree is as good as it was; `go` goes on.
TEST_F(ForgottenStreetsTest, RiversComeBackWithinTheAccuracy) {
  BuildTurn();
  const double target = 0.005 * kPot;
  const SolverStats solved = Solve(300);
  ASSERT_LE(solved.exploitability, target);
  const MemoryCounters counters = TreeMemoryCounters(Tree());

  ForgetStreets(kRiverStreet);
  SetRecalcTargets(0, 0, target);
  EXPECT_GT(SolvePartialNode(CheckedRiverRoot(), Card("Qc"), Card("8c")), 0.0);
  RebuildStorage();
  EXPECT_EQ(Tree().forgotten_street, -1);
  EXPECT_TRUE(TreeIsComplete());
  // The storages are those the counters counted before the forget.
  for (int street = 1; street <= 3; ++street) {
    EXPECT_EQ(TreeMemoryCounters(Tree()).entries[street], counters.entries[street]) << street;
    EXPECT_EQ(TreeMemoryCounters(Tree()).bytes[street], counters.bytes[street]) << street;
  }
  ResolveAllSplits(kRiverStreet);
  const SolverStats resolved = Results();
  EXPECT_EQ(resolved.iteration, solved.iteration);
  EXPECT_LE(resolved.exploitability, target);
  for (const SplitCardState* entry : RiverEntries(Tree())) EXPECT_EQ(entry->no_accumulate, 0);

  ASSERT_EQ(StartSolver(10, true, true), StartResult::kStarted);
  EXPECT_EQ(Tree().iterations, solved.iteration + 10);
  EXPECT_LE(Results().exploitability, target);
}

// solve_all_splits before a rebuild rebuilds first; on a tree that never ran an
// iteration it runs one.
TEST_F(ForgottenStreetsTest, SolveAllSplitsRebuildsFirstAndRunsAtLeastOneIteration) {
  BuildTurn();
  ForgetStreets(kRiverStreet);
  ResolveAllSplits(kRiverStreet);
  EXPECT_EQ(Tree().forgotten_street, -1);
  EXPECT_TRUE(TreeIsComplete());
  EXPECT_EQ(Tree().iterations, 0);
  // One iteration gave the river nodes regrets: some hand leaves the default.
  const GameNode& river = Tree().nodes[CheckedRiverRoot()];
  const cards::BoardIndices board = Board("Qc", "2h");
  ActionBuffers strategy(river.ActionCount());
  const ActionDefaults none(river.ActionCount(), ActionDefaults::kZero);
  river.regret_storage->GetStrategy(strategy.data(), board.turn, board.river, none.data());
  bool regrets = false;
  for (int a = 0; a < river.ActionCount(); ++a)
    for (int32_t h = 0; strategy[a].HasData() && h < strategy[a].count; ++h) regrets |= strategy[a].data[h] > 0;
  EXPECT_TRUE(regrets);
}

TEST_F(ForgottenStreetsTest, StreetsWithoutSplitSubgamesAreRefused) {
  BuildRiver();
  for (int street : {kTurnStreet, kRiverStreet}) {
    EXPECT_THROW(ForgetStreets(street), ResolveRefusal);
    EXPECT_THROW(ResolveAllSplits(street), ResolveRefusal);
  }
  EXPECT_EQ(Tree().forgotten_street, -1);
  EXPECT_EQ(ResolveForgottenAncestor(Tree(), 0, Tree().root_turn, Tree().root_river, true), 0.0);

  BuildTurn();
  EXPECT_THROW(ForgetStreets(kTurnStreet), ResolveRefusal);
  EXPECT_THROW(ResolveAllSplits(kTurnStreet), ResolveRefusal);
  ForgetStreets(kRiverStreet);
  EXPECT_THROW(ForgetStreets(kRiverStreet), ResolveRefusal);
  // A new compression level would restart the solve without the forgotten street.
  EXPECT_FALSE(ApplyCompression({0, 0}));
  EXPECT_EQ(Tree().forgotten_street, kRiverStreet);
}

TEST_F(ForgottenStreetsTest, FlopTreesForgetTurnsAfterRiversButNotRiversAfterTurns) {
  BuildFlop();
  ForgetStreets(kTurnStreet);
  EXPECT_THROW(ForgetStreets(kRiverStreet), ResolveRefusal);
  EXPECT_THROW(ResolveAllSplits(kRiverStreet), ResolveRefusal);
  RebuildStorage();
  EXPECT_THROW(ResolveAllSplits(kRiverStreet), ResolveRefusal) << "the turns' reach is frozen";
  ResolveAllSplits(kTurnStreet);
  ResolveAllSplits(kRiverStreet);

  BuildFlop();
  ForgetStreets(kRiverStreet);
  ForgetStreets(kTurnStreet);
  EXPECT_EQ(Tree().forgotten_street, kTurnStreet);
  for (const GameNode& node : Tree().nodes)
    if (node.IsDecision()) {
      EXPECT_EQ(node.regret_storage != nullptr, node.street == 1);
    }
}

// The turn subgames of solve_all_splits update regrets: on a tree that never
// ran an iteration, its one iteration leaves the turn root's regrets non-zero.
TEST_F(ForgottenStreetsTest, SolveAllSplitsTurnsUpdatesTheTurnStreet) {
  BuildFlop();
  ForgetStreets(kTurnStreet);
  ResolveAllSplits(kTurnStreet);
  EXPECT_EQ(Tree().forgotten_street, -1);
  const GameNode& turn_root = Tree().nodes[TurnRoot()];
  ActionBuffers strategy(turn_root.ActionCount());
  const ActionDefaults none(turn_root.ActionCount(), ActionDefaults::kZero);
  bool regrets = false;
  for (int32_t t = 0; t < static_cast<int32_t>(Tree().board_tables->turns.size()); ++t) {
    turn_root.regret_storage->GetStrategy(strategy.data(), t, -1, none.data());
    for (int a = 0; a < turn_root.ActionCount(); ++a)
      for (int32_t h = 0; strategy[a].HasData() && h < strategy[a].count; ++h) regrets |= strategy[a].data[h] > 0;
  }
  EXPECT_TRUE(regrets);
}

// A re-solve counts its own iterations for what the storages read of the count: the
// 16-bit river regrets rescale at every tenth iteration of the re-solve, and the
// "fast" level's river strategy sums follow the schedule of a fresh solve.
TEST_F(ForgottenStreetsTest, ResolveIterationsDriveTheRiverStorages) {
  BuildFlop();
  Solve(5);  // neither the count nor its river-sum flag would rescale or sum
  ForgetStreets(kRiverStreet);
  const int32_t root = CheckedRiverRoot();
  const cards::BoardIndices board = Board("Qc", "2h");
  SetRecalcTargets(0, 0, 1e9);
  EXPECT_EQ(Resolve(root, board, true).iterations, 50);
  auto* regrets = dynamic_cast<storage::ShortRiverStorage*>(Tree().nodes[root].regret_storage.get());
  ASSERT_NE(regrets, nullptr);
  EXPECT_NE(regrets->NodeScale(board.turn, board.river), 1.0f);
  EXPECT_EQ(game_tree->storage_iteration.load(), 5);

  BuildFlop({0, 3});
  Solve(5);
  ForgetStreets(kRiverStreet);
  SetRecalcTargets(0, 0, 0);
  EXPECT_GT(Resolve(root, board, true).iterations, 68);  // past the first strategy sums of a fresh solve
  const GameNode& node = Tree().nodes[root];
  ActionBuffers sums(node.ActionCount());
  const ActionDefaults none(node.ActionCount(), ActionDefaults::kZero);
  node.average_storage->GetStrategy(sums.data(), board.turn, board.river, none.data());
  bool summed = false;
  for (int a = 0; a < node.ActionCount(); ++a)
    for (int32_t h = 0; sums[a].HasData() && h < sums[a].count; ++h) summed |= sums[a].data[h] > 0;
  EXPECT_TRUE(summed);
  EXPECT_EQ(Tree().update_sums, RiverSumsUpdated(3, 4, Tree().averaging_delay));
}

// Re-solves at the coded levels: forget the rivers, re-solve one subgame on demand, then
// solve_all_splits; every coded subtree is closed again, and "medium" and "high" (the same
// arithmetic on losslessly coded rows) give the same results throughout.
TEST_F(ForgottenStreetsTest, ResolvesAtTheCodedLevels) {
  struct Level {
    const char* name;
    CompressionPair pair;
  };
  SolverStats results[4];
  const Level levels[] = {{"low", {0, 1}}, {"medium", {1, 1}}, {"high", {1, 2}}, {"max", {2, 2}}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(levels[k].name);
    BuildFlop(levels[k].pair);
    Tree().averaging_delay = 2;
    Solve(6);
    ForgetStreets(kRiverStreet);
    const int32_t root = CheckedRiverRoot();
    const cards::BoardIndices board = Board("Qc", "2h");
    SetRecalcTargets(0, 0, 1e9);
    EXPECT_EQ(Resolve(root, board, true).iterations, 50);
    SetRecalcTargets(0, 0, 0);
    ResolveAllSplits(kRiverStreet);
    EXPECT_EQ(Tree().forgotten_street, -1);
    results[k] = Results();
    EXPECT_GE(results[k].best_response[0], results[k].value[0] - 1e-4);
    EXPECT_GE(results[k].best_response[1], results[k].value[1] - 1e-4);
    for (const GameNode& node : Tree().nodes)
      for (const auto* storage : {node.regret_storage.get(), node.average_storage.get()})
        if (auto* coded = dynamic_cast<const storage::CompressedRiverStorage*>(storage)) {
          for (int32_t i = 0; i < coded->Layout().subtree_count; ++i) EXPECT_FALSE(coded->IsOpen(i));
        }
  }
  ExpectSameResults(results[1], results[2]);
}

// solve_all_splits runs every turn card's river subtree on one thread at a time:
// the thread count does not change its results.
TEST_F(ForgottenStreetsTest, SolveAllSplitsResultsDoNotDependOnThreads) {
  SolverStats results[2];
  for (int threads : {1, 4}) {
    SetSolverThreads(threads);
    BuildFlop({0, 3});
    Solve(6);
    ForgetStreets(kRiverStreet);
    ResolveAllSplits(kRiverStreet);
    results[threads == 4] = Results();
  }
  ExpectSameResults(results[0], results[1]);
}

// A turn re-solve shares the turn card's rivers among the solver's threads; it adds
// their values in river order, so on every thread count it gives the bits it gives
// on one: with either river evaluation method of the update passes, with 16-bit
// river strategy sums ("fast"), and at a coded level, whose river subtrees open one
// river root at a time.
TEST_F(ForgottenStreetsTest, TurnResolveResultsDoNotDependOnThreads) {
  struct Case {
    const char* name;
    CompressionPair pair;
    int eval;  // the update passes' method: 2 one subtree at a time, 3 batched
  };
  const Case cases[] = {
      {"one subtree at a time", {0, 0}, 2}, {"batched", {0, 0}, 3}, {"fast", {0, 3}, 3}, {"medium", {1, 1}, 2}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    eval_mode = test.eval;
    BuildFlop(test.pair);
    Solve(6);
    ForgetStreets(kTurnStreet);
    Tree().averaging_delay = 2;  // strategy sums from the re-solve's third iteration on
    SetRecalcTargets(0, 1e9, 0);
    ResetTeamLimit();  // whatever the solve found of the machine
    const int32_t root = TurnRoot();
    const cards::BoardIndices board = Board("Qc", nullptr);
    SubgameSolve solves[2];
    std::vector<float> strategies[2];
    for (int k = 0; k < 2; ++k) {
      SetSolverThreads(k == 0 ? 1 : 4);
      solves[k] = Resolve(root, board, true);
      // The strategies of the subgame's turn nodes.
      for (int32_t n = 0; n < static_cast<int32_t>(Tree().nodes.size()); ++n) {
        const GameNode& node = Tree().nodes[n];
        if (!node.IsDecision() || node.street != kTurnStreet) continue;
        ActionBuffers strategy(node.ActionCount());
        const ActionDefaults none(node.ActionCount(), ActionDefaults::kZero);
        node.regret_storage->GetStrategy(strategy.data(), board.turn, -1, none.data());
        for (int a = 0; a < node.ActionCount(); ++a)
          if (strategy[a].HasData()) strategies[k].insert(strategies[k].end(), strategy[a].data, strategy[a].data + strategy[a].count);
      }
    }
    EXPECT_EQ(solves[0].iterations, 50);
    EXPECT_EQ(solves[1].iterations, 50);
    EXPECT_GT(solves[0].exploitability, 0.0);
    EXPECT_EQ(solves[0].exploitability, solves[1].exploitability);
    EXPECT_FALSE(strategies[0].empty());
    EXPECT_EQ(strategies[0], strategies[1]);
  }
}

// A compression level restarts the solve: nothing of the old results or split
// state survives, and a forget after the new solve freezes that solve's results
// (here solved with rake, so that they differ from the old ones).
TEST_F(ForgottenStreetsTest, NewCompressionLevelForgetsTheOldSolve) {
  BuildTurn();
  Solve(30);
  ASSERT_TRUE(ApplyCompression({0, 0}));
  EXPECT_EQ(Tree().results_iteration, -1);
  EXPECT_EQ(TreeFlagsText(), "NEW_TREE");
  for (const SplitCardState* entry : RiverEntries(Tree()))
    for (int p = 0; p < 2; ++p) {
      EXPECT_FALSE(entry->reach[p].HasData());
      EXPECT_FALSE(entry->values[p].HasData());
    }
  SetRakeParams(0.05, 3);
  ASSERT_EQ(StartSolver(30, true, true), StartResult::kStarted);
  ForgetStreets(kRiverStreet);
  const SolverStats forgotten = Results();
  EXPECT_EQ(forgotten.iteration, 30);
  EXPECT_LT(forgotten.value[0] + forgotten.value[1], -0.1);
}

// A storage that cannot get its memory stops the rebuild and solve_all_splits
// with an error; nothing runs and the street stays forgotten until a retry.
class FailingStorage final : public testing::InertStorage {
 public:
  explicit FailingStorage(const bool& failing) : failing_(failing) {}
  bool Allocate(int32_t) override { return !failing_; }

 private:
  const bool& failing_;
};

TEST_F(ForgottenStreetsTest, AllocationFailuresStopTheRebuild) {
  BuildTurn();
  Solve(5);
  ForgetStreets(kRiverStreet);
  bool failing = true;
  GameNode& kept = Tree().nodes[0];
  kept.regret_storage = std::make_unique<FailingStorage>(failing);
  kept.allocated = 0;
  EXPECT_THROW(RebuildStorage(), std::bad_alloc);
  EXPECT_EQ(Tree().forgotten_street, kRiverStreet);
  EXPECT_FALSE(TreeIsComplete());
  EXPECT_THROW(ResolveAllSplits(kRiverStreet), std::bad_alloc);
  EXPECT_EQ(Tree().forgotten_street, kRiverStreet);
  failing = false;
  RebuildStorage();
  EXPECT_EQ(Tree().forgotten_street, -1);
  EXPECT_TRUE(Tree().storage_allocated);
}

}  // namespace
}  // namespace skarvel::engine
