// A master's session on a server, in-process: what the master's lines set goes with
// it and the plain session comes back whole (its output, which a redirection here
// would take from the other tests of the process, in master_visit_test and
// session_fault_test); and no tree is freed under a running solve.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cards/deck_distribution.h"
#include "cards/hand_settings.h"
#include "engine/game_tree.h"
#include "engine/settings.h"
#include "engine/solver_thread.h"
#include "eval/perf_counters.h"
#include "frontend/accuracy.h"
#include "frontend/command_table.h"
#include "frontend/output.h"
#include "frontend/session.h"
#include "frontend/state_reset.h"
#include "frontend/text_utils.h"
#include "frontend/variables.h"
#include "unit/frontend/command_server_scope.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {
namespace {

// The values, each followed by a blank.
template <class... Values>
std::string Text(const Values&... values) {
  std::ostringstream out;
  ((out << values << ' '), ...);
  return out.str();
}

template <class Range>
std::string RangeText(const Range& values) {
  std::ostringstream out;
  for (const auto& value : values) out << +value << ' ';
  return out.str();
}

std::string LinesText(const storage::LineNode& node) {
  std::string text = "(";
  for (const auto& [amount, child] : node.children) text += Text(amount) + LinesText(*child);
  return text + ")";
}

class SessionTest : public TreeCommandsTest {
 protected:
  void SetUp() override {
    TreeCommandsTest::SetUp();
    ResetCommandState();
    Run(RangeWords("OOP", {"AA", "KK", "76s"}));
    Run(RangeWords("IP", {"JJ", "AKs", "33"}));
    Run({"set_board", "Td", "9d", "6h"});
    AddLines({"0 0 0 0 0 0", "0 50 50 50 50 50 50", "0 0 0 0 0 50 50"});
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  }
  void TearDown() override {
    if (engine::SolverIsRunning()) engine::RequestSolverStop();
    engine::WaitSolverEnd();
    ResetCommandState();
    TreeCommandsTest::TearDown();
  }

 private:
  CommandServerScope server_;  // init_worker is a server's
};

// A command that changes the command state, as a master may send it, and what of the
// process it changes, read from where the program keeps it.
struct Setting {
  std::string line;
  std::function<std::string()> probe;
};

// Every setting a master's lines change goes with its session: each, run on a
// visiting master with a value the plain session does not have, is gone once the
// master has left, and the plain session's value is back. The table must hold every
// forwarded command (those are the settings a master program sends), or name it as
// the tree's own (it goes with the master's tree) or as one that keeps nothing.
TEST_F(SessionTest, EverySettingOfAMastersSessionGoesWithIt) {
  const auto tree = [] { return Text(engine::game_tree, tree_record.rake_rate, tree_record.compression); };
  const auto lines = [] { return LinesText(SchematicTree()); };
  const auto hand_rules = [] {
    const cards::HandRules rules = cards::CurrentHandRules();
    return Text(rules.low_rank, rules.must_use_hole_cards) + RangeText(rules.hand_type_order);
  };
  const std::vector<std::string> range = RangeWords("OOP", {"QQ"});
  const std::string weights = [] {
    std::string words;
    for (int card = 0; card < cards::kCardCount; ++card) words += card % 2 ? " 2" : " 1";
    return words;
  }();
  const std::vector<Setting> settings = {
      // The tree's own: a master's tree goes, the plain one comes back with its record.
      {"build_tree", tree},
      {"set_rake 0.05 3", tree},
      {"lock_node r:0", tree},
      {"go 2 steps block", tree},
      {"free_tree", tree},
      // The forwarded settings.
      {"set_recalc_accuracy 0.1 0.2 0.3", [] { return RangeText(recalc_fractions); }},
      {"set_accuracy 0.005 fraction", [] { return Text(target_accuracy, accuracy_is_fraction); }},
      {"set_compression medium", [] { return Text(compression_setting); }},
      {"qk7_set_compression fast", [] { return Text(compression_setting); }},
      {"set_must_use_hole_cards 2", hand_rules},
      {"set_hand_type_order highcard pair twopair trips straight flush fullhouse quads straightflush", hand_rules},
      {"set_low_card 6", hand_rules},
      {"remove_line 0 50", lines},
      {"force_line 0 0 0 0 0 70", lines},
      {"add_line 0 30 30 30 30 30 30", lines},
      {"clear_lines", lines},
      {"free_schematic_tree", lines},
      {JoinTokens(range, 0, range.size()), [] { return RangeText(*player_ranges[0]); }},
      {"set_board Kd 8c 9s", [] { return Text(input_board.flop, input_board.turn, input_board.river); }},
      {"set_pot 10 20 300", [] { return RangeText(pot_values); }},
      {"set_deck_distribution" + weights,
       [] { return RangeText(cards::deck_distribution) + Text(cards::deck_distribution_set); }},
      {"set_isomorphism 0 1", [] { return RangeText(isomorphism_flags); }},
      {"enable_river_strategy 0", [] { return Text(engine::river_strategy_enabled.load()); }},
      {"set_simd_level 3", [] { return Text(engine::simd_level.load()); }},
      {"set_eval_mode 2", [] { return Text(engine::eval_mode.load()); }},
      {"set_eval_flag alt1 1", [] { return Text(eval::EvalFlagSet(eval::kEvalFlagAlt1)); }},
      {"set_precision 2", [] { return Text(engine::precision_setting.load()); }},
      {"enable_adaptive_precision 0", [] { return Text(engine::adaptive_precision.load()); }},
      // Settings of the process's own, which a client that typed init_worker may send.
      {"set_scheduler 0", [] { return Text(scheduler_setting); }},
      {"set_threads 999", [] { return Text(engine::GetSolverThreads()); }},
      {"set_info_freq 7", [] { return Text(engine::ProgressInterval()); }},
      {"set_eval_cap 7", [] { return Text(engine::eval_cap.load()); }},
      {"enable_ui_notifications 1", [] { return Text(engine::ui_notifications_enabled.load()); }},
      {"enable_progress_bar 1", [] { return Text(engine::progress_bar_enabled.load()); }},
      {"set_prefetch_mode 0", [] { return Text(engine::prefetch_mode.load()); }},
      {"enable_perf_counters 1", [] { return Text(eval::PerfCountingEnabled()); }},
      {"add_info_line masters", [] { return JoinTokens(tree_info_lines, 0, tree_info_lines.size()); }},
      {"set_value kept no", [] { return LookupVariable("kept").value_or("<none>"); }},
      {"set_end_string MASTER", [] { return EndStringSet(); }},
      {"if_match a b", [] { return Text(SkipsToEndIf()); }},
  };
  // Forwarded commands that keep nothing, and the rest of the tree's own.
  const std::set<std::string> keep_nothing = {"set_algorithm", "set_eff_stack"};
  const std::set<std::string> trees_own = {"rebuild_forgotten_streets", "rebuild_all", "solve_all_splits",
                                           "unlock_node", "set_strategy", "combo_lock_node", "cut_line",
                                           "set_ev_boost", "load_tree"};
  std::set<std::string> tabled;
  for (const Setting& setting : settings) tabled.insert(setting.line.substr(0, setting.line.find(' ')));
  for (const CommandRow& row : CommandTable()) {
    if (row.flags & kForwarded) {
      EXPECT_TRUE(tabled.count(row.name) || keep_nothing.count(row.name) || trees_own.count(row.name))
          << row.name << ": a forwarded command without a case";
    }
  }

  ASSERT_EQ(Run({"set_value", "kept", "yes"}), "set_value ok!\n");
  Run({"set_end_string", "PLAIN"});
  std::vector<std::string> plain;
  for (const Setting& setting : settings) plain.push_back(setting.probe());
  ASSERT_EQ(FromMaster({"init_worker", "0", "1"}), "init_worker ok!\n");
  for (size_t i = 0; i < settings.size(); ++i) {
    const std::string output = FromMaster(TokenizeLine(settings[i].line));
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << settings[i].line.substr(0, 60) << ": " << output;
    EXPECT_NE(settings[i].probe(), plain[i]) << settings[i].line.substr(0, 60) << " changed nothing";
  }
  EndMasterSession();
  EXPECT_FALSE(MasterSessionOpen());
  for (size_t i = 0; i < settings.size(); ++i)
    EXPECT_EQ(settings[i].probe(), plain[i]) << settings[i].line.substr(0, 60) << " outlived its master";
}

// A tree taken out of the process is not freed while a solve runs on another: freeing
// it lets go of the memory the solve's passes use.
TEST_F(SessionTest, ADetachedTreeIsNotFreedWhileASolveRuns) {
  DetachedTree detached = DetachTree();
  ASSERT_NE(detached.tree, nullptr);
  ASSERT_EQ(Run({"set_compression", "none"}), "set_compression ok!\n");
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  ASSERT_EQ(Run({"go", "100000000", "steps"}).find("ERROR"), std::string::npos);
  ASSERT_TRUE(engine::SolverIsRunning());
  EXPECT_ANY_THROW(DropDetachedTree(std::move(detached)));
  EXPECT_NE(detached.tree, nullptr);
  engine::RequestSolverStop();
  engine::WaitSolverEnd();
  DropDetachedTree(std::move(detached));
  EXPECT_EQ(detached.tree, nullptr);
}

}  // namespace
}  // namespace skarvel::frontend
