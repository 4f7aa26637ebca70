// A front end with a situation to build trees from: small ranges, a flop, the
// default pot, and every tree-related global put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/deck_distribution.h"
#include "cards/hand_eval.h"
#include "cards/hand_settings.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/rake.h"
#include "engine/tree_build.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_build.h"
#include "frontend/tree_info.h"
#include "frontend/tree_state.h"
#include "unit/frontend/frontend_fixture.h"

namespace skarvel::frontend {

// Each test starts from a reset state and then enters its ranges and board as command words
// through Run, the path the tests' own commands take. ResetTreeState runs both before and after a
// test, so leftovers from other suites can't leak in and nothing leaks out. The remaining helpers
// turn short notation into command words or split a command's output. Derived fixtures that
// override SetUp or TearDown must still call these.
class TreeCommandsTest : public FrontEndTest {
 protected:
  static void SetUpTestSuite() {
    cards::InitComboTables();
    ASSERT_TRUE(cards::InitEvalTables());
  }
  void SetUp() override {
    FrontEndTest::SetUp();
    // Must come before the commands below, since it clears the ranges and the board.
    ResetTreeState();
    Run(RangeWords("OOP", {"AA", "KK", "76s"}));
    Run(RangeWords("IP", {"JJ", "AKs", "33"}));
    Run({"set_board", "Td", "9d", "6h"});
  }
  void TearDown() override {
    ResetTreeState();
    FrontEndTest::TearDown();
  }

  static void ResetTreeState() {
    ReleaseTree();
    ClearLines();
    engine::SetMasterWorkers({});
    tree_info_lines.clear();
    compression_setting = kCompressionAuto;
    tree_record.compression = kCompressionNone;
    isomorphism_flags[1] = 1;
    isomorphism_flags[2] = 0;
    pot_values[0] = pot_values[1] = 0;
    pot_values[2] = 100;
    cards::SetLowRank(0);
    cards::deck_distribution_set = false;
    tree_record.spot.board = {};
    // The spot keeps its own pot apart from pot_values, so resetting one leaves the other stale.
    tree_record.spot.pot_values[0] = tree_record.spot.pot_values[1] = tree_record.spot.pot_values[2] = 0;
    tree_record.spot.start_street = 0;
    tree_record.spot.effective_stack = 0;
    player_ranges[0].reset();
    player_ranges[1].reset();
    input_board = {};
  }

  // The hand class of a combination name such as "AsKs": "AKs", "AKo" or "AA".
  static std::string ClassOf(std::string_view name) {
    // Ranks sit at 0 and 2, suits at 1 and 3: "7s6s" gives "76", then "s". Rank order is kept, so
    // "67s" would match nothing.
    std::string hand_class{name[0], name[2]};
    if (name[0] != name[2]) hand_class += name[1] == name[3] ? 's' : 'o';
    return hand_class;
  }

  // set_range words giving every combination of the named hand classes weight 1.
  static std::vector<std::string> RangeWords(const char* player, std::initializer_list<const char*> classes) {
    const std::set<std::string> chosen(classes.begin(), classes.end());
    std::vector<std::string> words{"set_range", player};
    // Weights follow combo_names order, one word per combination; a misspelled class silently adds
    // no weight.
    for (int h = 0; h < cards::kComboCount; ++h)
      words.push_back(chosen.count(ClassOf(cards::combo_names[h])) ? "1" : "0");
    return words;
  }

  static void AddLines(std::initializer_list<const char*> lines) {
    // Output is dropped, so a rejected line doesn't fail the test here.
    for (const char* line : lines) Run(TokenizeLine(std::string("add_line ") + line));
  }

  // The command's output lines.
  static std::vector<std::string> Lines(const std::string& command) {
    std::vector<std::string> lines;
    std::string output = Run(TokenizeLine(command));
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      // Keeps a last line that has no newline. "a\n\nb" gives "a", "", "b", while a final newline
      // adds no empty entry.
      if (end == std::string::npos) end = output.size();
      lines.push_back(output.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
};

}  // namespace skarvel::frontend
