// The forgotten-street commands: their refusals, and forget, re-solves, rebuild
// and solve_all_splits on small flop and turn trees as a user drives them.
#include "frontend/commands/command_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "frontend/tree_state.h"
#include "frontend/variables.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {
namespace {

// The commands act on engine settings shared by the whole process, so each test drives them
// through Run and leaves the clean-up to TearDown.
class ForgottenStreetCommandsTest : public TreeCommandsTest {
 protected:
  // Puts back the globals a test may have changed: thread count, running flag, accuracy targets
  // and rake. A rake left behind, for example, would lower the EV sums of a later test. The base
  // class tears down last, after these resets.
  void TearDown() override {
    engine::SetSolverThreads(threads_);
    engine::SetSolverRegistered(false);
    engine::SetRecalcTargets(0, 0, 0);
    engine::SetAccuracyTargets(0, 0);
    SetTreeRake(0, 0);
    TreeCommandsTest::TearDown();
  }

  void BuildFlopTree() {
    SetRanges();
    Run({"set_board", "Td", "9d", "6h"});
    AddLines({"0 0 0 0 0 0", "0 0 0 0 30 30", "20 20"});
    compression_setting = kCompressionNone;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  }

  // Both tree builders start here. The two ranges share no hand class, and the thread count set
  // here is the one TearDown undoes.
  static void SetRanges() {
    Run({"set_threads", "2"});
    Run(RangeWords("OOP", {"AA", "KK", "QQ", "88", "AQs", "KJs", "T9s", "87s", "76s", "65s", "A5s", "KQo"}));
    Run(RangeWords("IP", {"JJ", "TT", "99", "33", "AKs", "AJs", "QJs", "J9s", "98s", "86s", "KTs", "AQo"}));
  }

  void BuildTurnTree() {
    SetRanges();
    Run({"set_board", "Td", "9d", "6h", "Qc"});
    // The lines that open with 30 30 are a bet and a call on the turn. They create r:0:b30:c,
    // below which the tests pick a river card. Lines add up, so a test that builds a second tree
    // runs clear_lines first.
    AddLines({"0 0 0 0", "0 0 30 30", "30 30 30 30", "30 30 60 60"});
    compression_setting = kCompressionNone;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  }

  // Read when the fixture object is constructed, which is before the test body can run
  // set_threads, so it holds the count to go back to.
  const int threads_ = engine::GetSolverThreads();

  // The value on the "Exploitable for: " line of calc_results.
  static double Exploitability() {
    const std::string output = Run({"calc_results"});
    const std::string key = "Exploitable for: ";
    const size_t at = output.find(key);
    // A function that returns a value can't use ASSERT, so a missing key is recorded as a failure
    // and -1 is returned. Otherwise stod reads the number after the key and stops at the first
    // character that doesn't belong to it.
    EXPECT_NE(at, std::string::npos) << output;
    return at == std::string::npos ? -1 : std::stod(output.substr(at + key.size()));
  }
};

TEST_F(ForgottenStreetCommandsTest, NeedATreeAndNoRunningSolver) {
  const std::vector<std::vector<std::string>> commands = {
      {"forget", "rivers"}, {"rebuild_forgotten_streets"}, {"rebuild_all"},
      {"solve_all_splits", "rivers"}, {"solve_partial", "r:0"}, {"explo_partial", "r:0"}};
  for (const auto& words : commands)
    EXPECT_EQ(Run(words), "ERROR: " + words[0] + " missing/incorrect tree\n");
  BuildTurnTree();
  // Only the flag is raised; no solver runs. The same commands now have a tree, so the flag is the
  // one thing left to refuse them.
  engine::SetSolverRegistered(true);
  for (const auto& words : commands)
    EXPECT_EQ(Run(words), "ERROR: " + words[0] + " Can't do that when solver is running\n");
  // The flag has to drop before the argument checks below, or they would get the running-solver
  // error instead.
  engine::SetSolverRegistered(false);
  // -1 means no street is forgotten: the refused forget left the tree as it was.
  EXPECT_EQ(engine::game_tree->forgotten_street, -1);

  EXPECT_EQ(Run({"forget", "river"}), "ERROR: forget incorrect or missing argument\n");
  EXPECT_EQ(Run({"solve_all_splits", "flops"}), "ERROR: solve_all_splits incorrect or missing argument\n");
  // A path must end at a node where a player acts. r:0:c:c still waits for its river card;
  // r:0:c:c:2h would be complete.
  EXPECT_EQ(Run({"solve_partial", "r"}), "ERROR: solve_partial incorrect path\n");
  EXPECT_EQ(Run({"explo_partial", "r:0:c:c"}), "ERROR: explo_partial incorrect path\n");  // a split
}

TEST_F(ForgottenStreetCommandsTest, StreetsWithoutSubgamesAreRefused) {
  BuildTurnTree();
  EXPECT_EQ(Run({"forget", "turns"}), "ERROR: forget no turn subgames: the tree starts on the turn\n");
  EXPECT_EQ(Run({"solve_all_splits", "turns"}),
            "ERROR: solve_all_splits no turn subgames: the tree starts on the turn\n");
  EXPECT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
  EXPECT_EQ(Run({"forget", "rivers"}), "ERROR: forget rivers already forgotten\n");

  // The new build replaces the tree whose rivers were forgotten, so the refusal below is about the
  // starting street and not about rivers already forgotten.
  Run({"set_board", "Td", "9d", "6h", "Qc", "3s"});
  Run({"clear_lines"});
  AddLines({"0 0", "30 30"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  EXPECT_EQ(Run({"forget", "rivers"}), "ERROR: forget no river subgames: the tree starts on the river\n");
  // With nothing forgotten, rebuild_all still succeeds and explo_partial answers 0.
  EXPECT_EQ(Run({"rebuild_all"}), "rebuild_all ok!\n");
  EXPECT_EQ(Run({"explo_partial", "r:0"}), "0\n");
}

TEST_F(ForgottenStreetCommandsTest, ForgetResolveRebuildAndSolveAgain) {
  BuildTurnTree();
  EXPECT_EQ(Run({"explo_partial", "r:0:c:c:2h"}), "0\n") << "no street forgotten";
  ASSERT_NE(Run({"go", "200", "steps", "block"}).find("go ok!"), std::string::npos);
  const double accuracy = Exploitability();
  // 0.005 of 100 is 0.5, the same limit the re-solved subgame has to meet further down.
  ASSERT_LE(accuracy, 0.005 * 100);
  const std::string solved = Run({"calc_results"});

  EXPECT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
  // Forgetting must not change the figures, so the whole text is compared.
  EXPECT_EQ(Run({"calc_results"}), solved);
  EXPECT_EQ(Run({"go", "10", "steps", "block"}), "ERROR: go incomplete tree\n");
  EXPECT_EQ(Run({"set_compression", "none"}),
            "ERROR: set_compression streets are forgotten: rebuild_forgotten_streets first\n");

  Run({"set_recalc_accuracy", "0.005", "0.005", "0.005"});
  const std::string explo = Run({"explo_partial", "r:0:b30:c:2h"});
  const double reached = std::stod(explo);
  // 0 is the answer where nothing needs a re-solve, so a value above 0 shows that the subgame
  // really was solved again.
  EXPECT_GT(reached, 0.0) << explo;
  EXPECT_LE(reached, 0.5) << explo;
  EXPECT_EQ(Run({"explo_partial", "r:0:b30:c:2h"}), explo) << "solved from scratch again";
  EXPECT_EQ(Run({"solve_partial", "r:0:b30:c:Ah"}), "solve_partial ok!\n");
  EXPECT_EQ(Run({"explo_partial", "r:0"}), "0\n") << "the turn is kept";
  // Re-solving single river subgames leaves the figures of the kept street alone.
  EXPECT_EQ(Run({"calc_results"}), solved);

  EXPECT_EQ(Run({"rebuild_forgotten_streets"}), "rebuild_forgotten_streets ok!\n");
  EXPECT_EQ(Run({"explo_partial", "r:0:c:c:2h"}), "0\n") << "nothing forgotten any more";
  EXPECT_EQ(Run({"solve_all_splits", "rivers"}), "solve_all_splits ok!\n");
  // Accuracy was asserted to be at most 0.5, so this bound comes to 0.5: streets solved again may
  // end a little less exact than the first solve, but within the target.
  EXPECT_LE(Exploitability(), std::max(accuracy, 0.005 * 100));
  ASSERT_NE(Run({"go", "10", "steps", "block"}).find("go ok!"), std::string::npos);
  // 200 steps plus 10: forgetting, rebuilding and solving the splits neither reset the count nor
  // add to it.
  EXPECT_EQ(engine::game_tree->iterations, 210);
}

// The figures of the streets before a forgotten street read the values its subgames
// had when it was forgotten. A line that would change what figures are made of (the
// rake, a boost, a strategy) is refused there with nothing changed, and taken once
// the street is solved again, rebuilt or the tree built anew: then the figures follow
// it everywhere. Every pot here is at least 100, so that with rake 0.05 capped at 3
// each is raked 3 and EV OOP + EV IP is 97.
TEST_F(ForgottenStreetCommandsTest, LinesThatChangeTheFiguresWaitForTheForgottenStreet) {
  // The row is the node, the index of the action and then one weight for each combo, here 1 for
  // all of them.
  std::vector<std::string> check_row = {"set_strategy", "r:0", "0"};
  check_row.insert(check_row.end(), cards::kComboCount, "1");
  struct Case {
    const char* name;
    bool flop;  // a flop tree, else a turn tree
    bool raked_solve;
    const char* street;
    std::vector<std::string> line;
    const char* accepted_after;
    // A pot of 100 at 0.05 would pay 5, but the cap makes it 3, so 97 is left. Without rake it is
    // 100. Boosts and strategies shift EV between the players or leave it alone; they don't change
    // the sum.
    double pot_less_rake;  // EV OOP + EV IP once the line is taken
  };
  const Case cases[] = {
      {"rake, flop tree, turns", true, false, "turns", {"set_rake", "0.05", "3"}, "solve_all_splits turns", 97},
      {"rake, flop tree, rivers", true, false, "rivers", {"set_rake", "0.05", "3"}, "solve_all_splits rivers", 97},
      {"rake, turn tree, rivers", false, false, "rivers", {"set_rake", "0.05", "3"}, "rebuild_forgotten_streets", 97},
      {"rake taken off", true, true, "turns", {"set_rake", "0", "0"}, "solve_all_splits turns", 100},
      {"rake on a new build", false, true, "rivers", {"set_rake", "0.05", "3"}, "build_tree", 97},
      {"boost, flop tree", true, true, "turns", {"set_ev_boost", "r:0", "0.5"}, "solve_all_splits turns", 97},
      {"boost, turn tree", false, false, "rivers", {"set_ev_boost", "r:0", "-0.5"}, "build_tree", 100},
      {"strategy", true, false, "turns", check_row, "solve_all_splits turns", 100},
  };
  // What the line may change: the figures, the strategy at the root, rake and boosts.
  struct State {
    // The initialisers run the commands when a State is constructed, so where the object is
    // declared decides which moment it captures.
    std::string results = Run({"calc_results"});
    std::string strategy = Run({"show_strategy", "r:0"});
    float rake[2] = {engine::RakeRate(), engine::RakeCap()};
    std::vector<float> boosts;
    State() {
      for (const engine::GameNode& node : engine::game_tree->nodes) boosts.push_back(node.ev_boost);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run({"clear_lines"});
    if (c.flop) {
      BuildFlopTree();
    } else {
      BuildTurnTree();
    }
    // Rake from the previous case must not carry over: the turn-tree boost case expects 100
    // although a raked case runs just before it.
    if (c.raked_solve) {
      ASSERT_EQ(Run({"set_rake", "0.05", "3"}), "set_rake ok!\n");
    }
    // Thirty steps are enough, because the EV sum holds for any strategies, converged or not.
    ASSERT_NE(Run({"go", "30", "steps", "block"}).find("go ok!"), std::string::npos);
    ASSERT_EQ(Run({"forget", c.street}), "forget ok!\n");

    const State before;
    EXPECT_EQ(Run(c.line), "ERROR: " + c.line[0] + " streets are forgotten: rebuild_forgotten_streets first\n");
    const State after;
    EXPECT_EQ(after.results, before.results);
    // Compared inside EXPECT_TRUE so that a failure doesn't print both long texts.
    EXPECT_TRUE(after.strategy == before.strategy) << "the strategy at r:0 changed";
    EXPECT_EQ(after.rake[0], before.rake[0]);
    EXPECT_EQ(after.rake[1], before.rake[1]);
    EXPECT_TRUE(after.boosts == before.boosts) << "a boost changed";

    // The step that lifts the refusal differs by case, so only the ok ending is checked. The same
    // line that was refused must then be accepted.
    const std::string back = Run(TokenizeLine(c.accepted_after));
    ASSERT_NE(back.find(" ok!\n"), std::string::npos) << back;
    EXPECT_EQ(Run(c.line), c.line[0] + " ok!\n");
    // calc_results has to run first, since the two EV variables are read from its latest figures.
    Run({"calc_results"});
    const double sum = std::stod(GetVariable("solver_ev_oop")) + std::stod(GetVariable("solver_ev_ip"));
    EXPECT_NEAR(sum, c.pot_less_rake, 0.01);
  }
}

// Queries at a node of a forgotten street re-solve its subgame on demand, once:
// the answer is that of a fresh re-solve (solve_partial), and asking again
// re-solves nothing.
TEST_F(ForgottenStreetCommandsTest, QueriesResolveForgottenSubgamesOnDemand) {
  BuildTurnTree();
  Run({"go", "200", "steps", "block"});
  Run({"set_recalc_accuracy", "0.005", "0.005", "0.005"});
  const std::string river = "r:0:b30:c:2h";
  ASSERT_EQ(Run({"forget", "rivers"}), "forget ok!\n");

  const std::string strategy = Run({"show_strategy", river});
  EXPECT_EQ(strategy.find("ERROR"), std::string::npos) << strategy;
  const std::string ev = Run({"calc_ev", "OOP", river});
  EXPECT_EQ(ev.find("ERROR"), std::string::npos) << ev;
  const engine::GameTree& tree = *engine::game_tree;
  int resolved = 0;
  // Adds up the bits of the re-solved subgames over all river nodes and turn indexes. Two queries
  // at one path must leave a single bit.
  for (const engine::GameNode& node : tree.nodes)
    if (node.split_states && node.street == 3)
      for (int t = 0; t < engine::kTurnCards; ++t) resolved += std::popcount(node.split_states[t].resolved_mask);
  EXPECT_EQ(resolved, 1) << "one subgame, re-solved once";

  EXPECT_EQ(Run({"calc_ev", "OOP", river}), ev);
  // solve_partial forces a fresh solve, so the equal texts after it show that the on-demand answer
  // matches and that re-solving is repeatable.
  EXPECT_EQ(Run({"solve_partial", river}), "solve_partial ok!\n");
  EXPECT_EQ(Run({"show_strategy", river}), strategy);
  EXPECT_EQ(Run({"calc_ev", "OOP", river}), ev);
}

}  // namespace
}  // namespace skarvel::frontend
