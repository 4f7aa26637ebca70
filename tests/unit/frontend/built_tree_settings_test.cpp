// A built or loaded tree keeps the settings it was made with: the card settings (the
// low card, the hole-card rule, the hand-type order, the deck distribution),
// whether its river nodes keep strategy sums, and the precision of its 16-bit river
// regrets (exponent, adaptive or not). Set after the build or load, they
// change none of its figures, its solve, the cards its paths may name or its dump;
// they apply to the next build. The oracle of each case is the same spot run
// without the change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/process_support.h"

namespace skarvel::frontend {
namespace {

std::vector<std::string> DeckDistribution(int step) {
  std::vector<std::string> words{"set_deck_distribution"};
  for (int card = 0; card < cards::kCardCount; ++card) words.push_back(std::to_string(1 + (card * step) % 7));
  return words;
}

struct Case {
  const char* name;
  std::vector<std::vector<std::string>> before_build;  // the settings the tree is built with
  std::vector<std::vector<std::string>> change;        // the same settings changed afterwards
  bool dumps = true;  // false: the tree has no river strategies, where dump_tree refuses
  int steps = 4;      // iterations before the reports
};

// Past the averaging delay: the reports read the strategy sums.
constexpr int kAveraged = 64;
// Past a few rescalings of the 16-bit river regrets.
constexpr int kRescaled = 31;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"low card raised", {}, {{"set_low_card", "3"}}},
      {"low card lowered", {{"set_low_card", "5"}}, {{"set_low_card", "2"}}},
      {"hole-card rule", {}, {{"set_must_use_hole_cards", "2"}}},
      {"hand-type order",
       {},
       {{"set_hand_type_order", "highcard", "pair", "twopair", "trips", "flush", "straight", "fullhouse", "quads",
         "straightflush"}}},
      {"deck distribution set", {}, {DeckDistribution(3)}},
      {"deck distribution changed", {DeckDistribution(3)}, {DeckDistribution(5)}},
      {"river strategies turned off", {}, {{"enable_river_strategy", "0"}}, true, kAveraged},
      {"river strategies turned on",
       {{"enable_river_strategy", "0"}},
       {{"enable_river_strategy", "1"}},
       false,
       kAveraged},
      // The line tree edited: paths resolve over it, the tree and its dump keep their lines.
      {"lines edited", {}, {{"add_line", "0", "30", "30"}, {"remove_line", "50"}}},
      // The flop tree's river regrets are 16-bit values; nodes rescale every tenth iteration.
      {"precision raised", {}, {{"set_precision", "2"}}, true, kRescaled},
      {"precision lowered", {{"set_precision", "1"}}, {{"set_precision", "-2"}}, true, kRescaled},
      {"adaptive precision turned off", {}, {{"enable_adaptive_precision", "0"}}, true, kRescaled},
      {"adaptive precision turned on",
       {{"enable_adaptive_precision", "0"}},
       {{"enable_adaptive_precision", "1"}},
       true,
       kRescaled},
  };
  return cases;
}

class BuiltTreeSettingsTest : public TreeFileTest {
 protected:

  void TearDown() override {
    ResetSettings();
    TreeFileTest::TearDown();
  }

  static void ResetSettings() {
    ResetTreeState();
    cards::SetMustUseHoleCards(0);
    cards::ReadHandTypeOrder();
    cards::deck_distribution = {};
    cards::canonical_deck_weights = {};  // what a process that never set a distribution holds
    engine::river_strategy_enabled = true;
    engine::precision_setting = 0.0;
    engine::adaptive_precision = true;
  }

  static void RunAll(const std::vector<std::vector<std::string>>& lines) {
    for (const std::vector<std::string>& words : lines) {
      const std::string output = Run(words);
      ASSERT_EQ(output.find("ERROR"), std::string::npos) << words[0] << ": " << output;
    }
  }

  // The small flop tree under the case's settings, built.
  static void Build(const Case& c) {
    ResetSettings();
    RunAll(c.before_build);
    FlopSituation();
    compression_setting = kCompressionNone;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  }

  // What the tree answers where the settings count: values (the deal factors, deck
  // weights and river strategy sums of the solve and its best responses), equities
  // over the cards to come, the frequencies over every deal, the dealt cards a split
  // lists and the paths that name a deuce.
  static std::string Reports() {
    std::string text;
    for (const char* line : {"calc_results", "calc_ev_pp OOP r:0", "calc_ev_pp IP r:0:c:c:Qh",
                             "calc_eq_node OOP r:0:c:c", "calc_eq_node IP r:0:c:c:Qh", "calc_line_freq r:0:c:c:Qh:c:c",
                             "calc_global_freq r:0:c:c:Qh:c:c", "show_children r:0:c:c",
                             "show_node r:0:c:c:2s", "calc_ev OOP r:0:c:c:Qh:c:c:2s"})
      text += std::string(line) + "\n" + Run(TokenizeLine(line));
    return text;
  }

  skarvel::testing::TempDir dir_;
};

TEST_F(BuiltTreeSettingsTest, SettingsChangedAfterABuildApplyToTheNextBuildOnly) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The oracle: the spot solved and dumped without the change.
    Build(c);
    Solve(c.steps);
    const std::string solved = Reports();
    ASSERT_NE(solved.find("Exploitable for"), std::string::npos) << solved;
    const std::string oracle_dump = dir_.File("oracle");
    if (c.dumps) {
      ASSERT_EQ(Run({"dump_tree", oracle_dump}), "dump_tree ok!\n");
    }

    // Changed between the build and its solve, and again before the reports.
    Build(c);
    RunAll(c.change);
    Solve(c.steps);
    EXPECT_TRUE(SameText(Reports(), solved));
    if (c.dumps) {
      const std::string dump = dir_.File("changed");
      ASSERT_EQ(Run({"dump_tree", dump}), "dump_tree ok!\n");
      EXPECT_TRUE(skarvel::testing::FileText(dump) == skarvel::testing::FileText(oracle_dump)) << "the dumps differ";
    }

    // The next build takes the new settings.
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    Solve(c.steps);
    EXPECT_NE(Reports(), solved);
  }
}

// The loaded tree answers as the tree it was written from, and solves on as the same
// file loaded without the change: the precision cases count in a solve only.
TEST_F(BuiltTreeSettingsTest, SettingsChangedAfterALoadLeaveTheLoadedTree) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Build(c);
    Solve(c.steps);
    const std::string solved = Reports();
    const std::string path = WriteFile({});

    // A file keeps no deck distribution: the load deals under the one in force.
    std::string solved_on[2];
    for (const bool change : {false, true}) {
      Build(c);
      ASSERT_EQ(Run({"free_tree"}), "free_tree ok!\n");
      ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
      if (change) {
        RunAll(c.change);
        EXPECT_TRUE(SameText(Reports(), solved));
      }
      Solve(c.steps);
      solved_on[change] = Reports();
    }
    ASSERT_NE(solved_on[false].find("Exploitable for"), std::string::npos) << solved_on[false];
    EXPECT_TRUE(SameText(solved_on[true], solved_on[false]));
  }
}

// The subgames of a forgotten street get storages again as a query re-solves them:
// with strategy sums at river nodes as the tree's other storages were made, whatever
// enable_river_strategy says since.
TEST_F(BuiltTreeSettingsTest, ReSolvedSubgamesKeepTheTreesRiverStrategies) {
  const Case kept{"river strategies kept", {}, {}};
  const std::vector<std::string> queries = {"calc_ev OOP r:0:c:c:Qh:c:c:Ks", "calc_ev_pp IP r:0:c:c:Qh:c:c:Ks",
                                            "show_strategy r:0:c:c:Qh:c:c:Ks"};
  std::string answers[2];
  for (bool change : {false, true}) {
    Build(kept);
    Solve(kAveraged);
    ASSERT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
    if (change) RunAll({{"enable_river_strategy", "0"}});
    for (const std::string& line : queries) answers[change] += line + "\n" + Run(TokenizeLine(line));
  }
  EXPECT_EQ(answers[false].find("ERROR"), std::string::npos) << answers[false];
  EXPECT_TRUE(SameText(answers[true], answers[false]));
}

}  // namespace
}  // namespace skarvel::frontend
