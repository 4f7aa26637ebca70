// The node report and edit commands: their words, refusals and the identities
// between their outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/settings.h"
#include "engine/traverse/averaging.h"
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

// The query commands at nodes of every kind of a small flop tree, at every
// compression level: solved, with the rivers and then the turns forgotten, and
// solved on past the averaging delay. Each answer is a report or the one error
// line the command gives for that kind of node (a query that read a closed river
// storage ended the process). Levels that keep the same numbers answer alike.
class FlopTreeQueriesTest : public NodeQueryCommandsTest {
 protected:
  enum Kind { kRoot, kDecision, kSplit, kEnd };
  struct QueryNode {
    const char* path;
    Kind kind;
  };
  enum Form { kEnded, kRow, kNumber };  // a report with the end line, one line, one number
  struct QueryCommand {
    const char* words;  // the path follows
    Form form;
    bool decisions_only;  // other nodes get "incorrect path"
  };

  void SetUp() override {
    NodeQueryCommandsTest::SetUp();
    // A short deck (33 turn and 32 river cards) and ranges that mix their actions.
    Run({"set_low_card", "6"});
    Run({"set_board", "Td", "9d", "6d"});
    Run(RangeWords("OOP", {"AA", "QQ", "AQs", "87s"}));
    Run(RangeWords("IP", {"KK", "JJ", "AKs", "98s"}));
    Run({"set_threads", "1"});
    Run({"set_recalc_accuracy", "1", "1", "1"});  // re-solves stop at their first check
  }
  void TearDown() override {
    engine::SetSolverThreads(threads_);
    engine::SetRecalcTargets(0, 0, 0);
    NodeQueryCommandsTest::TearDown();
  }

  // The tree: check or bet 20 on the flop; the call of the bet ends the betting
  // (a showdown after both cards), the check goes on to a check-down or a river
  // bet of 30.
  static constexpr QueryNode kNodes[] = {
      {"r", kRoot},
      {"r:0", kDecision},  // flop
      {"r:0:b20:f", kEnd},
      {"r:0:b20:c", kSplit},  // before the showdown's turn card
      {"r:0:b20:c:Ac", kEnd},  // a showdown before its river card
      {"r:0:c:c", kSplit},
      {"r:0:c:c:Ac", kDecision},  // turn, a card that suit isomorphism folds
      {"r:0:c:c:Ac:c:c", kSplit},
      {"r:0:c:c:Ac:c:c:7h", kDecision},  // river root
      {"r:0:c:c:Ac:c:c:7h:c", kDecision},  // inside the river subtree
      {"r:0:c:c:Ac:c:c:7h:b30:f", kEnd},
      {"r:0:c:c:Ac:c:c:7h:c:c", kEnd},  // showdown
  };
  static constexpr QueryCommand kCommands[] = {
      {"show_node", kEnded, false},        {"show_children", kEnded, false},
      {"show_strategy", kEnded, true},     {"show_strategy_pp", kEnded, true},
      {"show_locked_combos", kRow, true},  {"show_range IP", kRow, false},
      {"show_probs", kRow, false},         {"calc_ev IP", kEnded, false},
      {"calc_ev_pp OOP", kEnded, false},   {"calc_line_freq", kNumber, false},
      {"calc_global_freq", kNumber, false}, {"calc_eq_node OOP", kEnded, false},
  };

  static void ExpectForm(const std::string& line, const std::string& output, Form form) {
    ASSERT_FALSE(output.empty()) << line;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << line << ": " << output.substr(0, 200);
    EXPECT_EQ(output.back(), '\n') << line;
    if (form == kEnded) {
      EXPECT_TRUE(output == "END\n" || output.ends_with("\nEND\n")) << line;  // a terminal has no children
    } else {
      EXPECT_EQ(output.find('\n'), output.size() - 1) << line << ": " << output.substr(0, 200);
    }
    if (form == kNumber) {
      size_t used = 0;
      const double value = std::stod(output, &used);
      EXPECT_TRUE(std::isfinite(value) && used + 1 == output.size()) << line << ": " << output;
    }
  }

  // The node block's type word names the node's kind.
  static void ExpectTypeWord(const QueryNode& node, const std::string& block) {
    const size_t start = block.find('\n') + 1;
    const std::string word = block.substr(start, block.find('\n', start) - start);
    switch (node.kind) {
      case kRoot: EXPECT_EQ(word, "ROOT") << node.path; break;
      case kDecision: EXPECT_TRUE(word == "OOP_DEC" || word == "IP_DEC") << node.path << ": " << word; break;
      case kSplit: EXPECT_EQ(word, "SPLIT_NODE") << node.path; break;
      case kEnd: EXPECT_EQ(word, "END_NODE") << node.path; break;
    }
  }

  // Every command at every node, then the statistics; the answers in that order.
  static std::vector<std::string> AskAll(bool forgotten) {
    std::vector<std::string> answers;
    for (const QueryNode& node : kNodes) {
      for (const QueryCommand& command : kCommands) {
        const std::string line = std::string(command.words) + " " + node.path;
        const std::string name = TokenizeLine(line)[0];
        // There it would re-solve the subgame of every card; the queries at the
        // nodes below re-solve that of one.
        if (forgotten && node.kind == kSplit && name == "calc_global_freq") continue;
        const std::string output = Run(TokenizeLine(line));
        if (name == "show_node") ExpectTypeWord(node, output);
        if (command.decisions_only && node.kind != kDecision)
          EXPECT_EQ(output, "ERROR: " + name + " incorrect path\n") << line;
        else if (name == "calc_line_freq" && forgotten)
          EXPECT_EQ(output, "ERROR: calc_line_freq incomplete tree\n") << line;
        else
          ExpectForm(line, output, command.form);
        answers.push_back(line + "\n" + output);
      }
    }
    const std::string stats = Run({"show_stats", "0.001"});
    ExpectForm("show_stats", stats, kEnded);
    answers.push_back(stats);
    return answers;
  }

  const int threads_ = engine::GetSolverThreads();
};

TEST_F(FlopTreeQueriesTest, EveryQueryAnswersAtEveryLevelAndState) {
  const char* const levels[] = {"none", "low", "medium", "high", "max", "fast"};
  const char* const states[] = {"solved", "rivers forgotten", "turns forgotten", "averaged"};
  std::map<std::string, std::map<std::string, std::vector<std::string>>> answers;  // by state, level
  for (const char* level : levels) {
    SCOPED_TRACE(level);
    Run({"clear_lines"});
    AddLines({"0 0 0 0 0 0", "0 0 0 0 30 30", "20 20"});
    Run({"set_compression", level});
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    ASSERT_NE(Run({"go", "4", "steps", "block"}).find("go ok!"), std::string::npos);
    answers[states[0]][level] = AskAll(false);
    ASSERT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
    answers[states[1]][level] = AskAll(true);
    ASSERT_EQ(Run({"forget", "turns"}), "forget ok!\n");
    answers[states[2]][level] = AskAll(true);
    ASSERT_EQ(Run({"rebuild_forgotten_streets"}), "rebuild_forgotten_streets ok!\n");
    engine::game_tree->averaging_delay = 2;
    ASSERT_NE(Run({"go", "4", "steps", "block"}).find("go ok!"), std::string::npos);
    answers[states[3]][level] = AskAll(false);
  }

  // Each level against the one that keeps its numbers. Until averaging begins the
  // queries read regrets only: "low" and "fast" keep those of "none". "high" is
  // "medium" with the strategy sums coded losslessly in another code. The coded
  // regrets of "medium" take the node values the traversal sums, where the 16-bit
  // storage of "none" forms them in its fused update: the two round apart (a
  // re-solve shows it). "max" treats equal river hands apart in its first
  // iterations: no level to compare with.
  struct Same {
    const char* level;
    const char* reference;
    bool averaged_too;
  };
  for (const Same& same : {Same{"low", "none", false}, Same{"fast", "none", false}, Same{"high", "medium", true}}) {
    for (const char* state : states) {
      if (std::string(state) == "averaged" && !same.averaged_too) continue;
      const std::vector<std::string>& got = answers[state][same.level];
      const std::vector<std::string>& want = answers[state][same.reference];
      ASSERT_EQ(got.size(), want.size());
      int differing = 0;
      for (size_t k = 0; k < got.size(); ++k)
        if (got[k] != want[k] && ++differing <= 3)
          ADD_FAILURE() << same.level << " vs " << same.reference << ", " << state << ": "
                        << want[k].substr(0, want[k].find('\n'));
      EXPECT_EQ(differing, 0) << same.level << " vs " << same.reference << ", " << state;
    }
  }
}

}  // namespace
}  // namespace skarvel::frontend
