/*
 * Checks the rows of the command table and the name lookups over them against expectations written
 * out by hand. One group walks the table and compares each row with a list of word counts; another
 * asks the flag lookups about chosen names, some of them without a row. The help test runs the
 * command through the front-end fixture and counts its lines against the table. The last groups
 * hold the README's list of forwarded commands equal to the table's, and check which commands a
 * master refuses while it has workers.
 */
#include "frontend/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

// Lookup goes by name, so a second row with the same name would leave it unclear which row
// answers.
TEST(CommandTable, NamesAreUniqueAndRowsComplete) {
  std::set<std::string> names;
  for (const CommandRow& row : CommandTable()) {
    // insert reports false in second when the name is already in the set, so the failure falls on
    // the later of two equal rows and names it.
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate command " << row.name;
    EXPECT_NE(row.handler, nullptr) << row.name;
    // A count includes the command word itself, so a command without arguments has 1 and a fixed
    // count of 0 could match no line.
    EXPECT_TRUE(row.word_count == kAnyWordCount || row.word_count >= 1) << row.name;
  }
}

// The word count of every command the program has (the command word included).
constexpr int kAny = kAnyWordCount;
// For example, set_pot has 4 because it takes three arguments, and is_ready has 1 because it takes
// none. An alias with the qk7_ prefix is a row of its own and needs its own entry beside the plain
// name.
constexpr std::pair<const char*, int> kKnownWordCounts[] = {
    {"is_ready", 1}, {"solver_time", 1}, {"show_hand_order", 1}, {"show_settings", 1}, {"show_tree_params", 1},
    {"set_threads", 2}, {"set_priority_class", 2}, {"set_info_freq", 2}, {"qk7_set_threads", 2},
    {"set_recalc_accuracy", 4}, {"set_isomorphism", 3}, {"skip_if_done", 3}, {"is_tree_present", 1}, {"go", kAny},
    {"stop", 1}, {"load_script", kAny}, {"set_range", 1328}, {"set_board", kAny}, {"set_pot", 4}, {"clear_lines", 1},
    {"free_schematic_tree", 1}, {"add_line", kAny}, {"remove_line", kAny}, {"force_line", kAny}, {"cut_line", 2},
    {"build_tree", kAny}, {"load_tree", 2}, {"dump_tree", kAny}, {"free_tree", 1}, {"show_node", 2},
    {"show_children", 2}, {"show_all_lines", 1}, {"show_strategy", 2}, {"show_strategy_pp", 2},
    {"show_locked_combos", 2}, {"show_range", kAny}, {"show_probs", 2}, {"show_stats", kAny}, {"calc_results", 1},
    {"calc_ev", 3}, {"calc_ev_pp", 3}, {"calc_ev_line", 3}, {"calc_line_freq", 2}, {"calc_global_freq", 2},
    {"calc_eq", 2}, {"calc_eq_pp", 2}, {"calc_eq_node", 3}, {"stdoutredi", 2}, {"stdoutredi_append", 2},
    {"stdoutback", 1}, {"wait_for_solver", 1}, {"show_memory", 1}, {"estimate_schematic_tree", 1}, {"node_count", 1},
    {"show_effective_stack", 1}, {"set_eff_stack", 2}, {"set_rake", 3}, {"set_ev_boost", 3}, {"set_accuracy", kAny},
    {"forget", 2}, {"rebuild_forgotten_streets", 1}, {"rebuild_all", 1}, {"solve_all_splits", 2}, {"lock_node", 2},
    {"unlock_node", 2}, {"set_strategy", kAny}, {"combo_lock_node", 1328}, {"solve_partial", 2}, {"explo_partial", 2},
    {"show_category_names", 1}, {"show_categories", kAny}, {"qk7_set_compression", 2}, {"set_compression", 2},
    {"qk7_get_actual_compression", 1}, {"get_actual_compression", 1}, {"qk7_get_instruction_set", 1},
    {"get_instruction_set", 1}, {"set_scheduler", 2}, {"enable_avx512", 2}, {"enable_numa", 2},
    {"enable_river_strategy", 2}, {"enable_ui_notifications", 2}, {"enable_progress_bar", 2}, {"sleep", 2},
    {"take_a_break", 2}, {"repeat", kAny}, {"echo", kAny}, {"ignore_mem_check", 2}, {"connect", kAny},
    {"disconnect", 1}, {"show_cpu_info", 1}, {"reset_tree_info", 1}, {"add_info_line", 2}, {"show_tree_info", 1},
    {"set_simd_level", 2}, {"set_eval_mode", 2}, {"set_eval_cap", 2}, {"set_eval_flag", 3}, {"set_prefetch_mode", 2},
    {"set_precision", 2}, {"set_must_use_hole_cards", 2}, {"set_hand_type_order", 10}, {"set_low_card", 2},
    {"set_deck_distribution", 53}, {"eval_hand", 2}, {"enable_adaptive_precision", 2}, {"get_value", 2},
    {"get_all_values", 1}, {"set_value", 3}, {"default_value", 3}, {"verify_value", kAny}, {"if_match", 3},
    {"connect_to_workers", kAny}, {"init_worker", kAny}, {"get_worker_data", kAny}, {"get_worker_strategy", kAny},
    {"ping", 1}, {"traverse_subgames", kAny}, {"show_range_grid", 2}, {"set_end_string", 2}, {"list_algorithms", 1},
    {"set_algorithm", 2}, {"get_curr_alg", 1}, {"show_metadata", 2}, {"set_always_recalc", kAny}, {"spawn", kAny},
    {"enable_perf_counters", 2}, {"show_perf_counters", kAny}, {"help", 1},
};

// The walk goes from the table to the list, so a new command fails here until its count is entered
// above and the expected size below is raised with it.
TEST(CommandTable, EveryRowHasItsKnownWordCount) {
  std::map<std::string, int> known(std::begin(kKnownWordCounts), std::end(kKnownWordCounts));
  // A name entered twice in the list would collapse into one map key and keep its first count; the
  // size check catches that before any row is compared.
  ASSERT_EQ(known.size(), 129u);
  for (const CommandRow& row : CommandTable()) {
    auto it = known.find(row.name);
    // An assertion, not an expectation, because the next check dereferences the iterator.
    ASSERT_NE(it, known.end()) << "unknown command " << row.name;
    EXPECT_EQ(row.word_count, it->second) << row.name;
  }
}

// An unknown name gives null. The near misses rule out matching that ignores case or accepts a
// prefix: is_read is the start of is_ready and still finds nothing.
TEST(CommandTable, LookupIsExactAndCaseSensitive) {
  ASSERT_NE(FindCommand("is_ready"), nullptr);
  EXPECT_EQ(FindCommand("is_ready")->word_count, 1);
  EXPECT_EQ(FindCommand("IS_READY"), nullptr);
  EXPECT_EQ(FindCommand("is_read"), nullptr);
  EXPECT_EQ(FindCommand(""), nullptr);
}

using HelpTest = FrontEndTest;

// Without an end string, help prints one name per line and closes with END. Names with the qk7_
// prefix are rows that can be run but are left out of the list.
TEST_F(HelpTest, ListsSortedNamesWithoutAliases) {
  std::string output = Run({"help"});
  std::vector<std::string> lines;
  // Relies on the output ending in a newline: after the last line, start equals the output's size
  // and the loop stops.
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "END");
  // END must go before the order and the count are checked: it is no command, and its capitals
  // sort before the lower-case names.
  lines.pop_back();
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  size_t visible = 0;
  for (const CommandRow& row : CommandTable()) {
    // rfind with position 0 can match at the very start alone, so this tests for the prefix and
    // not for qk7_ further inside a name.
    if (std::string(row.name).rfind("qk7_", 0) != 0) ++visible;
  }
  EXPECT_EQ(lines.size(), visible);
  // Equal counts would not notice an alias standing in for a missing plain name, so the lines are
  // also checked one by one.
  for (const std::string& line : lines) EXPECT_NE(line.rfind("qk7_", 0), 0u) << line;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "get_instruction_set"), lines.end());

  SetEndString("EOS");
  // The first output ended in the four characters of END and its newline, so this offset is where
  // the names stop. Finding EOS exactly there shows that the names take the same space and that
  // nothing stands between them and the end string.
  EXPECT_EQ(Run({"help"}).substr(output.size() - 4), "EOS\n");  // no END with an end string
}

TEST(CommandSets, FixedNameSets) {
  EXPECT_FALSE(IsForwardedCommand("load_script"));
  EXPECT_FALSE(IsForwardedCommand("show_range"));
  EXPECT_TRUE(IsForwardedCommand("set_range"));
  EXPECT_TRUE(IsQuietCommand("ping"));
  EXPECT_TRUE(IsQuietCommand("traverse_subgames"));
  EXPECT_FALSE(IsQuietCommand("go"));
}

// Representative commands with and without each flag; a name without a row (such
// as "exit", which the interpreter runs itself) has no flags.
struct CommandFacts {
  const char* name;
  // The rows below fill these by position, so a change of order here silently changes what they
  // mean.
  bool forwarded, refused_while_solving, quiet;
};
// The flags do not follow from one another: set_range is forwarded but accepted while solving,
// show_metadata is the reverse, and go is both. PING differs from ping in case alone and has no
// flags.
constexpr CommandFacts kCommandFacts[] = {
    {"connect_to_workers", false, false, false},
    {"show_strategy_pp", false, false, false},
    {"wait_for_solver", false, false, false},
    {"exit", false, false, false},
    {"ping", false, false, true},
    {"dump_tree", false, true, false},
    {"go", true, true, false},
    {"qk7_set_compression", true, true, false},
    {"show_metadata", false, true, false},
    {"traverse_subgames", false, false, true},
    {"init_worker", false, true, false},
    {"if_match", false, false, false},
    {"spawn", false, false, false},
    {"show_range_grid", false, false, false},
    {"get_actual_compression", false, false, false},
    {"set_range", true, false, false},
    {"set_rake", true, false, false},
    {"load_tree", true, true, false},
    // The console's, the output's and the process's own.
    {"stdoutredi", false, false, false},
    {"set_end_string", false, false, false},
    {"set_threads", false, false, false},
    {"set_value", false, false, false},
    {"sleep", false, false, false},
    {"no_such_command", false, false, false},
    {"PING", false, false, false},
};

TEST(CommandSets, FlagsOfRepresentativeCommands) {
  // The lookups get the name, not a row, so names missing from the table take the same path and
  // must answer false to all three.
  for (const CommandFacts& facts : kCommandFacts) {
    EXPECT_EQ(IsForwardedCommand(facts.name), facts.forwarded) << facts.name;
    EXPECT_EQ(IsRefusedWhileSolving(facts.name), facts.refused_while_solving) << facts.name;
    EXPECT_EQ(IsQuietCommand(facts.name), facts.quiet) << facts.name;
  }
}

// The README lists the commands whose lines reach the workers: the same list as the
// table's.
TEST(CommandSets, TheReadmeListsTheCommandsThatReachTheWorkers) {
  // The path starts at the source tree given by the build, so the working directory does not
  // matter. A file that can't be opened reads as empty text and fails at the search for the
  // sentence.
  std::ifstream file(std::string(SKARVEL_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(file)), {});
  const size_t start = readme.find("The lines that reach the workers are those of the commands");
  ASSERT_NE(start, std::string::npos);
  // The paragraph runs to the next blank line, or to the end of the file when there is none, since
  // substr cuts an oversized length.
  const std::string paragraph = readme.substr(start, readme.find("\n\n", start) - start);
  std::set<std::string> listed;
  // Whatever stands between backticks in this paragraph counts as a command, so other quoted text
  // there would fail the comparison.
  for (size_t open = paragraph.find('`'); open != std::string::npos; open = paragraph.find('`', open + 1)) {
    const size_t close = paragraph.find('`', open + 1);
    ASSERT_NE(close, std::string::npos);
    listed.insert(paragraph.substr(open + 1, close - open - 1));
    // Continuing from the closing backtick keeps it from being read as the next opening one. In
    // "`go`, `set_range`" the first pair is at 0 and 3, and the search resumes at 4 and finds the
    // one at 6.
    open = close;
  }
  std::set<std::string> forwarded;
  for (const CommandRow& row : CommandTable())
    if (IsForwardedCommand(row.name)) forwarded.insert(row.name);
  // Sets compare in both directions, whatever the order in the README: a forwarded command it
  // omits fails, and so does a listed one that is not forwarded.
  EXPECT_EQ(listed, forwarded);
}

// The commands a master refuses while it has workers, and some it does not.
TEST(CommandSets, RefusedWithWorkers) {
  // Similar names differ here: solve_partial is refused with workers while solve_all_splits is
  // not, so the answer can't be inferred from the name.
  for (const char* name : {"forget", "solve_partial", "explo_partial"}) EXPECT_TRUE(IsRefusedWithWorkers(name)) << name;
  for (const char* name : {"solve_all_splits", "rebuild_forgotten_streets", "rebuild_all", "go", "no_such_command"})
    EXPECT_FALSE(IsRefusedWithWorkers(name)) << name;
}

}  // namespace
}  // namespace skarvel::frontend
