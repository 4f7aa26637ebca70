// The node report and edit commands: their words, refusals and the identities
// between their outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/settings.h"
#include "frontend/node_queries.h"
#include "frontend/variables.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {
namespace {

using Row = std::vector<double>;

class NodeQueryCommandsTest : public TreeCommandsTest {
 protected:
  void TearDown() override {
    engine::SetSolverRegistered(false);
    TreeCommandsTest::TearDown();
  }

  // A river spot: OOP checks or bets 50, IP calls or folds (or bets after a check).
  void BuildRiverTree() {
    Run({"set_board", "Td", "9d", "6h", "Qc", "3s"});
    AddLines({"0 0", "0 50 50", "50 50"});
    Run({"build_tree"});
  }
  // A turn spot: check-check or bet-call into the river, then check-check or bet-call.
  void BuildTurnTree() {
    Run({"set_board", "Td", "9d", "6h", "Qc"});
    AddLines({"0 0 0 0", "0 0 20 20", "20 20 0 0", "20 20 40 40"});
    Run({"build_tree"});
  }

  static Row Numbers(const std::string& line) {
    Row row;
    std::istringstream in(line);
    std::string word;
    while (in >> word) row.push_back(std::stod(word));
    return row;
  }
  static std::vector<std::string> Words(const std::string& command, const Row& values) {
    std::vector<std::string> words = TokenizeLine(command);
    for (double v : values) {
      std::ostringstream text;
      text << v;
      words.push_back(std::isnan(v) ? "nan" : text.str());
    }
    return words;
  }
  static Row Ones() { return Row(cards::kComboCount, 1.0); }
};

TEST_F(NodeQueryCommandsTest, EditsRefuseOtherNodesAndBadWords) {
  BuildRiverTree();
  EXPECT_EQ(Run({"lock_node", "r"}), "ERROR: lock_node incorrect path\n");
  EXPECT_EQ(Run({"unlock_node", "r:0:c:c"}), "ERROR: unlock_node incorrect path\n");  // a terminal
  EXPECT_EQ(Run(Words("set_strategy r:0 2", Ones())), "ERROR: set_strategy invalid child index\n");
  EXPECT_EQ(Run(Words("set_strategy r:0 -1", Ones())), "ERROR: set_strategy invalid child index\n");
  Row two_rows(2 * cards::kComboCount - 1, 1.0);
  EXPECT_EQ(Run(Words("set_strategy r:0", two_rows)), "ERROR: set_strategy incorrect or missing argument\n");
  EXPECT_EQ(Run({"set_strategy"}), "ERROR: set_strategy incorrect or missing argument\n");
}

// Values that would become negative, infinite or NaN regrets are refused, and no
// row of the command is written when any row is bad.
TEST_F(NodeQueryCommandsTest, StrategyValuesAreCheckedBeforeAnyIsWritten) {
  BuildRiverTree();
  const std::string before = Run({"show_strategy", "r:0"});
  for (const char* bad : {"-1", "nan", "inf", "1e300"}) {
    Row rows(2 * cards::kComboCount, 1.0);
    std::vector<std::string> words = Words("set_strategy r:0", rows);
    words[2] = "5";                         // a good value in the first row
    words[2 + cards::kComboCount + 7] = bad;  // a bad one in the second
    EXPECT_EQ(Run(words), "ERROR: set_strategy invalid weight\n") << bad;
  }
  Row rows(2 * cards::kComboCount, 1.0);
  std::vector<std::string> words = Words("set_strategy r:0", rows);
  words.back() = "x";
  EXPECT_EQ(Run(words), "ERROR: Invalid value\n");
  EXPECT_EQ(Run({"show_strategy", "r:0"}), before);
}

TEST_F(NodeQueryCommandsTest, EditsWaitForTheSolverToStop) {
  BuildRiverTree();
  engine::SetSolverRegistered(true);
  const std::string refusal = "Can't do that when solver is running\n";
  EXPECT_EQ(Run({"lock_node", "r:0"}), "ERROR: lock_node " + refusal);
  EXPECT_EQ(Run(Words("combo_lock_node r:0", Ones())), "ERROR: combo_lock_node " + refusal);
  EXPECT_EQ(Run(Words("set_strategy r:0 0", Ones())), "ERROR: set_strategy " + refusal);
  // Reads go on.
  EXPECT_EQ(Run({"show_locked_combos", "r:0"}).substr(0, 4), "nan ");
  engine::SetSolverRegistered(false);
  EXPECT_EQ(Run({"lock_node", "r:0"}), "lock_node ok!\n");
}

// A child's range is the parent's times the action's row; the action frequencies
// of show_probs are the shares of the acting player's range.
TEST_F(NodeQueryCommandsTest, RangesFollowTheStrategiesAlongThePath) {
  BuildRiverTree();
  Run({"go", "20", "steps", "block"});
  const std::vector<std::string> rows = Lines("show_strategy r:0");
  ASSERT_EQ(rows.size(), 3u);  // two rows and END
  const Row bet = Numbers(rows[0]);
  const Row parent = Numbers(Lines("show_range OOP r:0")[0]);
  const Row child = Numbers(Lines("show_range OOP r:0:b50")[0]);
  ASSERT_EQ(child.size(), 1326u);
  for (int h = 0; h < cards::kComboCount; ++h) {
    if (parent[h] == 0) {
      EXPECT_EQ(child[h], 0) << h;
      continue;
    }
    EXPECT_NEAR(child[h], parent[h] * bet[h], 1e-9) << h;
  }
  // The fixture's ranges hold 76s and 33, which touch this board: still numbers.
  const std::string probs = Run({"show_probs", "r:0"});
  EXPECT_EQ(probs.find("nan"), std::string::npos) << probs;
  std::istringstream in(probs);
  std::string word, label;
  double oop = 0, ip = 0, b = 0, c = 0;
  in >> word >> oop >> word >> ip >> label >> b >> label >> c;
  EXPECT_DOUBLE_EQ(oop, 1);
  EXPECT_DOUBLE_EQ(ip, 1);
  EXPECT_NEAR(b + c, 1.0, 1e-6);
  EXPECT_EQ(Run({"show_probs", "r"}), "OOP 1 IP 1 \n");
}

// calc_ev_pp lists the hands of the player it is asked about, not the acting
// player's; the weighted EVs at the root are the solver's values.
TEST_F(NodeQueryCommandsTest, EVListingsAndTotals) {
  BuildRiverTree();
  Run({"go", "20", "steps", "block"});
  Run({"calc_results"});
  const std::vector<std::string> listing = Lines("calc_ev_pp IP r:0");
  ASSERT_GE(listing.size(), 2u);
  EXPECT_EQ(listing.back(), "END");
  for (size_t i = 0; i + 1 < listing.size(); ++i) {
    const std::string name = listing[i].substr(0, 4);
    EXPECT_TRUE(ClassOf(name) == "JJ" || ClassOf(name) == "AKs" || ClassOf(name) == "33") << listing[i];
  }
  EXPECT_EQ(Run({"calc_ev", "OOP", "r"}), Run({"calc_ev", "OOP", "r:0"}));
  for (const char* player : {"OOP", "IP"}) {
    const std::vector<std::string> rows = Lines(std::string("calc_ev ") + player + " r");
    const Row ev = Numbers(rows[0]), weight = Numbers(rows[1]);
    double sum = 0, total = 0;
    for (int h = 0; h < cards::kComboCount; ++h)
      if (!std::isnan(ev[h]) && !std::isnan(weight[h])) sum += ev[h] * weight[h], total += weight[h];
    const std::string variable = std::string("solver_ev_") + (player[0] == 'O' ? "oop" : "ip");
    EXPECT_NEAR(sum / total, std::stod(GetVariable(variable)), 1e-3) << player;
  }
}

// A path that goes on past a street change without its card is refused; the split
// reference itself is a node of its own.
TEST_F(NodeQueryCommandsTest, PathsMustNameTheCardsTheyPass) {
  BuildTurnTree();
  for (const char* command : {"calc_ev OOP r:0:c:c:c", "calc_line_freq r:0:c:c:c", "calc_global_freq r:0:c:c:c",
                              "calc_eq_node OOP r:0:c:c:c", "show_range IP r:0:c:c:c", "show_strategy r:0:c:c:c",
                              "show_probs r:0:c:c:c"}) {
    const std::string name = TokenizeLine(command)[0];
    EXPECT_EQ(Run(TokenizeLine(command)), "ERROR: " + name + " incorrect path\n") << command;
  }
  Run({"go", "10", "steps", "block"});
  // The frequency of the split is that of the call that made it.
  EXPECT_NEAR(std::stod(Run({"calc_global_freq", "r:0:c:c"})), std::stod(Run({"calc_global_freq", "r:0:c"})), 1e-7);
  EXPECT_EQ(Run({"calc_line_freq", "r"}), "1\n");
  const double split = std::stod(Run({"calc_line_freq", "r:0:b20:c"}));
  double rivers = 0;
  for (const char* river : {"As", "Ah", "Ad", "Ac", "Ks", "Kh", "Kd", "Kc", "Qs", "Qh", "Qd", "Js", "Jh", "Jd", "Jc",
                            "Ts", "Th", "Tc", "9s", "9h", "9c", "8s", "8h", "8d", "8c", "7s", "7h", "7d", "7c", "6s",
                            "6d", "6c", "5s", "5h", "5d", "5c", "4s", "4h", "4d", "4c", "3s", "3h", "3d", "3c", "2s",
                            "2h", "2d", "2c"})
    rivers += std::stod(Run({"calc_global_freq", std::string("r:0:b20:c:") + river}));
  EXPECT_NEAR(rivers, split, 1e-6);
  EXPECT_EQ(Run({"calc_line_freq", "r:0:b20:c:7d:b40"}), Run({"calc_line_freq", "r:0:b20:c:Kd:b40"}));
}

TEST_F(NodeQueryCommandsTest, RefusalsOfTheReports) {
  BuildTurnTree();
  engine::game_tree->forgotten_street = 3;
  EXPECT_EQ(Run({"calc_line_freq", "r:0"}), "ERROR: calc_line_freq incomplete tree\n");
  engine::game_tree->forgotten_street = -1;
  player_ranges[1].reset();
  EXPECT_EQ(Run({"show_range_grid", "IP"}), "ERROR: show_range_grid ranges not set\n");
  EXPECT_EQ(Run({"show_range_grid", "x"}), "ERROR: show_range_grid incorrect player name\n");
  Run(RangeWords("IP", {"JJ", "AKs", "33"}));
  Run({"set_board", "Td", "9d", "6h", "Qc", "3s"});
  Run({"set_low_card", "4"});
  EXPECT_EQ(Run({"calc_eq", "OOP"}), "ERROR: calc_eq invalid card\n");  // the board's 3s
  EXPECT_EQ(Run({"calc_ev_line", "OOP", "r:9"}), "ERROR: calc_ev_line incorrect path\n");
}

// Weights above 1 count as 1 in a range at a node: the whole range reaches the root.
TEST_F(NodeQueryCommandsTest, FractionsOfRangesWithLargeWeights) {
  std::vector<std::string> words = RangeWords("OOP", {"AA", "KK", "76s"});
  for (size_t i = 2; i < words.size(); ++i)
    if (words[i] == "1") words[i] = "3";
  Run(words);
  BuildRiverTree();
  EXPECT_EQ(Run({"show_probs", "r"}), "OOP 1 IP 1 \n");
}

// set_rake changes every value: the EVs above the river split follow it.
TEST_F(NodeQueryCommandsTest, RakeMarksTheResultsOutOfDate) {
  BuildTurnTree();
  Run({"go", "10", "steps", "block"});
  Run({"calc_ev", "OOP", "r"});
  Run({"set_rake", "0.1", "5"});
  const std::vector<std::string> rows = Lines("calc_ev OOP r");
  const Row ev = Numbers(rows[0]), weight = Numbers(rows[1]);
  double sum = 0, total = 0;
  for (int h = 0; h < cards::kComboCount; ++h)
    if (!std::isnan(ev[h]) && !std::isnan(weight[h])) sum += ev[h] * weight[h], total += weight[h];
  Run({"calc_results"});
  EXPECT_NEAR(sum / total, std::stod(GetVariable("solver_ev_oop")), 1e-3);
}

}  // namespace
}  // namespace skarvel::frontend
