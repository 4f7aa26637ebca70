/*
 * Drives build_tree, cut_line and the commands around a built tree through the console entry
 * point, then looks at the engine's tree, the record of its settings and the stored lines.
 * Commands such as set_board, set_range words and add_line only prepare a build; the tree and its
 * record change when a build succeeds, and a refused build must leave them alone. Many tests
 * therefore take a Snapshot, provoke a refusal and compare. Others check what a successful build
 * discards, such as rake, boosts, locks and information lines, and how compression levels, the
 * information section and the size reports come out.
 */
#include "frontend/tree_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/storage_alloc.h"
#include "frontend/node_path.h"
#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {
namespace {

class TreeBuildTest : public TreeCommandsTest {
 protected:
  // Everything a refused build must leave as it was.
  struct Snapshot {
    // Compared by address: an equal pointer shows that no other tree took its place, not that the
    // tree's contents are unchanged.
    const engine::GameTree* tree;
    cards::CardMask flop, turn;
    int32_t street, stack, compression;
    std::vector<int32_t> indices;
    std::vector<std::string> info;

    // The defaulted comparison takes in each member, so a field added to the struct is checked by
    // the tests as soon as Take fills it.
    bool operator==(const Snapshot&) const = default;
  };
  static Snapshot Take() {
    // The values are matched to the members by position. Swapping two of the int32_t members
    // without swapping them here would still compile and mix them up. The empty braces stand for
    // the indices, which the walk below collects.
    Snapshot s{engine::game_tree, tree_record.spot.board.flop, tree_record.spot.board.turn, tree_record.spot.start_street, tree_record.spot.effective_stack,
               tree_record.compression, {}, tree_info_lines};
    // Walks the line tree with an explicit stack. The visiting order depends on the tree's shape
    // alone, so two snapshots of unchanged lines give equal vectors, while an added or removed
    // node changes the length.
    std::vector<const LineNode*> pending{&SchematicTree()};
    while (!pending.empty()) {
      const LineNode* node = pending.back();
      pending.pop_back();
      s.indices.push_back(node->node_index);
      for (const auto& [key, child] : node->children) pending.push_back(child.get());
    }
    return s;
  }
};

// Three, four and five board cards must give streets 1, 2 and 3. Only the flop case expects the
// isomorphism flag, which is what the settings in force here yield for the later streets.
TEST_F(TreeBuildTest, BoardSizeGivesTheFirstStreetAndIsomorphism) {
  struct Case {
    std::vector<std::string> board;
    const char* line;
    int street;
    bool isomorphism;
  };
  const Case cases[] = {{{"set_board", "Td", "9d", "6h"}, "0 10", 1, true},
                        {{"set_board", "Td", "9d", "6h", "Qc"}, "0 10", 2, false},
                        {{"set_board", "Td", "9d", "6h", "Qc", "3s"}, "0 10", 3, false}};
  for (const Case& c : cases) {
    ClearLines();
    Run(c.board);
    AddLines({c.line});
    // The surplus words are there on purpose: build_tree has to ignore them. The effective stack
    // of 10 checked below is the largest amount in the line.
    ASSERT_EQ(Run({"build_tree", "extra", "words"}), "build_tree ok!\n");
    EXPECT_EQ(tree_record.spot.start_street, c.street);
    EXPECT_EQ(engine::game_tree->nodes[0].street, c.street);
    EXPECT_EQ((engine::game_tree->flags & engine::kIsomorphismOn) != 0, c.isomorphism);
    EXPECT_EQ(tree_record.spot.effective_stack, 10);
  }
}

// Each call has a single thing missing, first the lines and then player 1's range, so the test
// does not settle which of the two is reported when both are absent.
TEST_F(TreeBuildTest, BuildNeedsRangesBoardAndLines) {
  EXPECT_EQ(Run({"build_tree"}), "ERROR: build_tree lines not set\n");
  player_ranges[1].reset();
  AddLines({"0 10"});
  EXPECT_EQ(Run({"build_tree"}), "ERROR: build_tree ranges not set\n");
  EXPECT_FALSE(TreePresent());
}

TEST_F(TreeBuildTest, RefusedBuildsLeaveTreeIndicesAndInfoLines) {
  AddLines({"0 50 150 150", "0 0"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  Run({"add_info_line", "kept"});
  AddLines({"0 20"});  // a line the next (refused) builds would index
  // Taken after the extra line was added, so its unbuilt nodes are part of the state that a
  // refused build has to preserve.
  const Snapshot before = Take();
  // Ranges that break the isomorphism test.
  {
    std::vector<std::string> words = RangeWords("OOP", {"AA", "KK", "76s"});
    // The weights follow two leading words, hence the offset of 2, and stand in hand order rather
    // than combo order. AsAc drops to 0.5 while the other aces keep their weight, which makes the
    // hand class uneven.
    words[2 + cards::combo_to_hand_order[cards::ComboIndexOf(cards::ParseCards("AsAc"))]] = "0.5";
    Run(words);
    EXPECT_NE(Run({"build_tree"}).find("ERROR: build_tree inconsistent range"), std::string::npos);
    EXPECT_EQ(Take(), before);
    Run(RangeWords("OOP", {"AA", "KK", "76s"}));
  }
  // A line past the river.
  {
    Run({"set_board", "Td", "9d", "6h", "Qc", "3s"});
    // On a five-card board the first two checks close the river, so the third 0 has no street left
    // to be played on.
    AddLines({"0 0 0"});
    EXPECT_EQ(Run({"build_tree"}), "ERROR: build_tree invalid line\n");
    // The whole snapshot can't be compared here, because the line just added has put another node
    // into the walk.
    EXPECT_EQ(Take().tree, before.tree);
    EXPECT_EQ(Take().street, 1);
    Run({"remove_line", "0", "0", "0"});
    Run({"set_board", "Td", "9d", "6h"});
  }
  // A turn tree with workers.
  {
    engine::SetMasterWorkers({1.0});
    Run({"set_board", "Td", "9d", "6h", "Qc"});
    EXPECT_EQ(Run({"build_tree"}), "ERROR: build_tree only flop trees supported\n");
    // Equality holds although set_board has just been given a turn card: the board in tree_record
    // is that of the built tree, not the one waiting for the next build.
    EXPECT_EQ(Take(), before);
    // The checks above are EXPECTs so that a failure still reaches this line; an ASSERT would
    // leave the test with the worker registered.
    engine::SetMasterWorkers({});
    Run({"set_board", "Td", "9d", "6h"});
  }
  // A range that never meets the other.
  {
    Run(RangeWords("IP", {}));
    const std::string error = Run({"build_tree"});
    EXPECT_EQ(error.rfind("ERROR: build_tree ", 0), 0u) << error;
    EXPECT_EQ(Take(), before);
    Run(RangeWords("IP", {"JJ", "AKs", "33"}));
  }
  // Terminal amounts that are all 0.
  {
    Run({"set_pot", "0", "0", "0"});
    // The older lines hold bets of up to 150, which would give some ends an amount. With a pot of
    // 0 and two checks nothing is ever put in. Clearing them also changes the indices, so just the
    // tree and the stack are compared.
    Run({"clear_lines"});
    AddLines({"0 0"});
    EXPECT_EQ(Run({"build_tree"}), "ERROR: build_tree terminal amounts are all 0\n");
    EXPECT_EQ(Take().tree, before.tree);
    EXPECT_EQ(Take().stack, before.stack);
  }
  // A successful build empties the information lines, so finding this one shows that no refused
  // build got as far as dropping them.
  EXPECT_EQ(tree_info_lines, std::vector<std::string>{"kept"});
}

// With turn isomorphism on, a turn tree refuses ranges that differ across a hand
// class, as a flop tree does, and keeps the tree it had; a river tree never checks.
TEST_F(TreeBuildTest, TurnTreeWithTurnIsomorphismChecksTheRanges) {
  // The second flag is the one at work here: with 1 the turn tree below refuses the uneven range,
  // with 0 the same board accepts it, and the first flag is 1 both times.
  Run({"set_isomorphism", "1", "1"});
  Run({"set_board", "Td", "9d", "6d", "2d"});
  AddLines({"0 10"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  Run({"add_info_line", "kept"});
  const Snapshot before = Take();
  ASSERT_EQ(before.street, 2);

  std::vector<std::string> words = RangeWords("OOP", {"AA", "KK", "76s"});
  words[2 + cards::combo_to_hand_order[cards::ComboIndexOf(cards::ParseCards("AsAc"))]] = "0.5";
  Run(words);
  EXPECT_EQ(Run({"build_tree"}),
            "ERROR: build_tree inconsistent range: OOP P(Ac Ad) == 1, P(Ac As) == 0.5, use 'set_isomorphism 0 0' if "
            "intended\n");
  EXPECT_EQ(Take(), before);
  EXPECT_TRUE(TreePresent());

  struct Case {
    const char* turn_flag;
    std::vector<std::string> board;
    int street;
  };
  // The uneven OOP range is still set for both cases. One is accepted because the turn flag is
  // off, the other because a fifth card makes it a river tree.
  const Case accepted[] = {
      {"0", {"set_board", "Td", "9d", "6d", "2d"}, 2},
      {"1", {"set_board", "Td", "9d", "6d", "2d", "3c"}, 3},
  };
  for (const Case& c : accepted) {
    Run({"set_isomorphism", "1", c.turn_flag});
    Run(c.board);
    EXPECT_EQ(Run({"build_tree"}), "build_tree ok!\n") << c.street;
    EXPECT_EQ(tree_record.spot.start_street, c.street);
  }
}

TEST_F(TreeBuildTest, SolverRunningRefusesBeforeAnythingChanges) {
  AddLines({"0 10"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  Run({"add_info_line", "kept"});
  const Snapshot before = Take();
  const std::string lines = Run({"show_all_lines"});
  engine::SetSolverRegistered(true);
  EXPECT_EQ(Run({"build_tree"}), "ERROR: build_tree Can't do that when solver is running\n");
  EXPECT_EQ(Run({"free_tree"}), "ERROR: free_tree Can't do that when solver is running\n");
  // The cut is refused with the rebuild: the lines stay those of the tree being solved.
  EXPECT_EQ(Run({"cut_line", "r:0:c:b10"}), "ERROR: cut_line Can't do that when solver is running\n");
  EXPECT_EQ(Run({"show_all_lines"}), lines);
  // Has to come before the last cut. That the same cut then succeeds shows the solver was the only
  // reason for the refusal and that the node was still there.
  engine::SetSolverRegistered(false);
  EXPECT_EQ(Take(), before);
  EXPECT_TRUE(TreePresent());
  EXPECT_EQ(Run({"cut_line", "r:0:c:b10"}), "cut_line ok!\n");
}

// A line refused at any word changes nothing (one refused at its third word once kept
// the nodes of its first two), so the next build sees only whole lines.
TEST_F(TreeBuildTest, RefusedLinesLeaveTheLinesAsTheyWere) {
  Run({"set_board", "Td", "9d", "6h", "Qc", "3s"});
  AddLines({"0 10"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  const std::string lines = Run({"show_all_lines"});
  const Snapshot before = Take();
  struct Case {
    std::vector<std::string> words;
    const char* error;
  };
  // The words fail in different ways: x is no number and gives the parser's error, while nan is
  // read as a number and has to be caught by the check of the amounts, as are a falling sequence
  // and a negative amount.
  const Case cases[] = {
      {{"add_line", "0", "100", "x"}, "ERROR: Invalid value\n"},
      {{"add_line", "20", "30", "10"}, "ERROR: add_line incorrect or missing argument\n"},
      {{"force_line", "50", "nan"}, "ERROR: force_line incorrect or missing argument\n"},
      {{"force_line", "10", "5"}, "ERROR: force_line incorrect or missing argument\n"},  // would drop r:0
      {{"force_line", "-5"}, "ERROR: force_line incorrect or missing argument\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.words), c.error) << c.words[1];
    EXPECT_EQ(Run({"show_all_lines"}), lines) << c.words[1];
    EXPECT_EQ(Take(), before) << c.words[1];
  }
  // The listing and the indices could both look right with a half-added line left behind, so a
  // build confirms that the stored lines are still usable.
  EXPECT_EQ(Run({"build_tree"}), "build_tree ok!\n");
}

TEST_F(TreeBuildTest, CompressionLevelsOfTheBuild) {
  // Two checks per street make six zeros, which carry the line from the flop to the end of the
  // river.
  AddLines({"0 10", "0 0 0 0 0 0"});
  struct Level {
    int level, storage_level, river_mode;
  };
  // Each level maps to a pair of storage level and river mode, and neither number alone identifies
  // it: Low and Medium share river mode 1, None, Low and Fast share storage level 0.
  for (Level l : {Level{kCompressionNone, 0, 0}, Level{kCompressionLow, 0, 1}, Level{kCompressionMedium, 1, 1},
                  Level{kCompressionHigh, 1, 2}, Level{kCompressionMax, 2, 2}, Level{kCompressionFast, 0, 3}}) {
    compression_setting = l.level;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    EXPECT_EQ(Run({"get_actual_compression"}), "compression " + std::to_string(l.level) + "\n");
    EXPECT_EQ(engine::game_tree->compression_level, l.storage_level);
    EXPECT_EQ(engine::game_tree->river_mode, l.river_mode);
  }
  // Auto never picks none.
  compression_setting = kCompressionAuto;
  // The record holds the level the build settled on, not the automatic setting, so it can be
  // compared with a concrete level.
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  EXPECT_NE(tree_record.compression, kCompressionNone);
  // A turn tree keeps the pair {0, 0} whatever the level.
  Run({"set_board", "Td", "9d", "6h", "Qc"});
  Run({"remove_line", "0", "0", "0", "0"});  // would go past the river
  compression_setting = kCompressionHigh;
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  // The requested level is still recorded, although the storage level is 0 where a flop tree at
  // High gets 1.
  EXPECT_EQ(tree_record.compression, kCompressionHigh);
  EXPECT_EQ(engine::game_tree->compression_level, 0);
}

TEST_F(TreeBuildTest, ApplyingALevelToTheBuiltTree) {
  AddLines({"0 10", "0 0 0 0 0 0"});
  compression_setting = kCompressionNone;
  Run({"build_tree"});
  // Set by hand, as no solve runs here. Changing the level must bring the count back to 0, so a
  // caller can't count on earlier iterations surviving it.
  engine::game_tree->iterations = 30;
  ApplyTreeCompression(kCompressionFast);
  EXPECT_EQ(tree_record.compression, kCompressionFast);
  EXPECT_EQ(engine::game_tree->iterations, 0);
  ApplyTreeCompression(kCompressionMax);
  EXPECT_EQ(tree_record.compression, kCompressionMax);
  EXPECT_EQ(engine::game_tree->river_mode, 2);
  EXPECT_EQ(engine::game_tree->compression_level, 2);
}

// A cut builds the tree again, as build_tree does: the rake, the boosts and the locks
// of the old tree go with it.
TEST_F(TreeBuildTest, CutLineRemovesANodeAndRebuilds) {
  AddLines({"0 10"});
  Run({"build_tree"});
  std::vector<std::string> lock = {"combo_lock_node", "r:0"};
  // The command takes one weight for each combo after the path, so the word list is filled up with
  // kComboCount ones.
  lock.insert(lock.end(), cards::kComboCount, "1");
  ASSERT_EQ(Run(lock), "combo_lock_node ok!\n");
  ASSERT_EQ(Run({"set_rake", "0.05", "3"}), "set_rake ok!\n");
  ASSERT_EQ(Run({"set_ev_boost", "r:0", "0.5"}), "set_ev_boost ok!\n");
  // Makes sure that a set lock shows up as a 1 in this output. Without it the later search, which
  // expects no 1, could pass for a lock that was never made.
  ASSERT_NE(Run({"show_locked_combos", "r:0"}).find('1'), std::string::npos);
  const engine::GameTree* old_tree = engine::game_tree;
  EXPECT_EQ(Run({"cut_line", "r:0:c:b10"}), "cut_line ok!\n");
  EXPECT_NE(engine::game_tree, old_tree);
  EXPECT_FALSE(engine::RakeOn());
  EXPECT_EQ(tree_record.rake_rate, 0);
  for (const engine::GameNode& node : engine::game_tree->nodes) EXPECT_EQ(node.ev_boost, 0.0f);
  EXPECT_EQ(Run({"show_locked_combos", "r:0"}).find('1'), std::string::npos);
  // Only the bet and the replies below it are gone. The check behind r:0:c, which came with the
  // same line, stays.
  EXPECT_EQ(Run({"show_all_lines"}), "r\nr:0\nr:0:c\nr:0:c:c\nEND\n");
  EXPECT_EQ(Run({"cut_line", "r:0"}), "ERROR: cut_line can't cut root\n");
  EXPECT_EQ(Run({"cut_line", "r"}), "ERROR: cut_line can't cut root\n");
  // Cutting the last line leaves a root without children: no tree is built from it,
  // and the line stays.
  old_tree = engine::game_tree;
  EXPECT_EQ(Run({"cut_line", "r:0:c"}), "ERROR: cut_line lines not set\n");
  EXPECT_EQ(engine::game_tree, old_tree);
  EXPECT_EQ(Run({"show_all_lines"}), "r\nr:0\nr:0:c\nr:0:c:c\nEND\n");
  // With the tree released the lines still exist, yet a cut is refused: it needs a built tree as
  // well as a node to remove.
  ReleaseTree();
  EXPECT_EQ(Run({"cut_line", "r:0:c"}), "ERROR: cut_line missing/incorrect tree\n");
}

// A cut is a build: it makes build_tree's checks, and one it fails puts the cut node
// back, so the lines, the tree and its indices stay as they were; the same cut
// succeeds once the spot is mended.
TEST_F(TreeBuildTest, RefusedCutsLeaveTheLinesAndTheTree) {
  struct Case {
    // The spoil commands make the next build fail and the mend commands undo them, so that the
    // very same cut can be tried in both states.
    const char* name;
    std::vector<std::vector<std::string>> spoil, mend;
    const char* error;
  };
  std::vector<std::string> lopsided = RangeWords("OOP", {"AA", "KK", "76s"});
  // A weight of 0 for one ace pair is as uneven as 0.5 would be, although the combo then drops out
  // of the range.
  lopsided[2 + cards::combo_to_hand_order[cards::ComboIndexOf(cards::ParseCards("AcAd"))]] = "0";
  const Case cases[] = {
      {"a range that breaks isomorphism", {lopsided}, {RangeWords("OOP", {"AA", "KK", "76s"})},
       "ERROR: cut_line inconsistent range"},
      {"a board card below the low card", {{"set_board", "Td", "2d", "6h"}, {"set_low_card", "3"}},
       {{"set_low_card", "2"}, {"set_board", "Td", "9d", "6h"}}, "ERROR: cut_line invalid card"},
  };
  AddLines({"0 10", "0 0"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  // The listing expected after a successful cut, taken from a tree built without the bet: removing
  // r:0:b10 from the three lines used below must give exactly these two.
  const std::string cut_lines = Run({"show_all_lines"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from fresh lines, because the one before it ended with a successful cut
    // that removed r:0:b10.
    ClearLines();
    AddLines({"0 10", "10 10", "0 0"});
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    const std::string lines = Run({"show_all_lines"});
    const Snapshot before = Take();
    for (const std::vector<std::string>& words : c.spoil) Run(words);
    const std::string refused = Run({"cut_line", "r:0:b10"});
    EXPECT_EQ(refused.rfind(c.error, 0), 0u) << refused;
    EXPECT_EQ(Run({"show_all_lines"}), lines);
    EXPECT_EQ(Take(), before);
    for (const std::vector<std::string>& words : c.mend) Run(words);
    EXPECT_EQ(Run({"cut_line", "r:0:b10"}), "cut_line ok!\n");
    EXPECT_EQ(Run({"show_all_lines"}), cut_lines);
  }
}

TEST_F(TreeBuildTest, RakeBelongsToTheBuiltTree) {
  EXPECT_EQ(Run({"set_rake", "0.05", "3"}), "ERROR: set_rake missing/incorrect tree\n");
  AddLines({"0 10"});
  Run({"build_tree"});
  EXPECT_EQ(Run({"set_rake", "0.05", "3"}), "set_rake ok!\n");
  EXPECT_TRUE(engine::RakeOn());
  EXPECT_EQ(Run({"set_rake", "1.5", "3"}), "ERROR: set_rake incorrect or missing argument\n");
  EXPECT_EQ(Run({"set_rake", "0.05", "-1"}), "ERROR: set_rake incorrect or missing argument\n");
  // nan parses as a number, so it gets the range error rather than the parser's. It compares false
  // with any bound, so a check that merely looks for values outside the limits would let it
  // through.
  EXPECT_EQ(Run({"set_rake", "nan", "1"}), "ERROR: set_rake incorrect or missing argument\n");
  EXPECT_EQ(Run({"set_rake", "x", "1"}), "ERROR: Invalid value\n");
  EXPECT_TRUE(engine::RakeOn());
  // A rate of 1 is still allowed, and a second argument of 0 switches the rake off whatever the
  // rate.
  EXPECT_EQ(Run({"set_rake", "1", "0"}), "set_rake ok!\n");
  EXPECT_FALSE(engine::RakeOn());
  Run({"set_rake", "0.05", "3"});
  Run({"build_tree"});
  EXPECT_FALSE(engine::RakeOn());
}

// The boost must lie above -1 and at most at 1: -1 and 1.01 are refused, -0.99 and 1 accepted. The
// root r and the fold end r:0:c:b10:f are refused for their kind of node, as 0.5 is within the
// limits.
TEST_F(TreeBuildTest, EvBoostGoesToDecisionNodes) {
  AddLines({"0 10"});
  Run({"build_tree"});
  const std::string bad = "ERROR: set_ev_boost incorrect or missing argument\n";
  EXPECT_EQ(Run({"set_ev_boost", "r", "0.5"}), bad);
  EXPECT_EQ(Run({"set_ev_boost", "r:0:c:b10:f", "0.5"}), bad);
  EXPECT_EQ(Run({"set_ev_boost", "r:0:c", "-1"}), bad);
  EXPECT_EQ(Run({"set_ev_boost", "r:0:c", "1.01"}), bad);
  EXPECT_EQ(Run({"set_ev_boost", "r:0:c", "-0.99"}), "set_ev_boost ok!\n");
  // node_index leads from the node of the lines to its counterpart in the engine's tree. The boost
  // is stored as a float, which can't hold -0.99 exactly, hence the tolerant comparison; 1 is
  // exact.
  EXPECT_FLOAT_EQ(engine::game_tree->nodes[ParseNodePath("r:0:c").node->node_index].ev_boost, -0.99f);
  EXPECT_EQ(Run({"set_ev_boost", "r:0:c:b10", "1"}), "set_ev_boost ok!\n");
  EXPECT_EQ(engine::game_tree->nodes[ParseNodePath("r:0:c:b10").node->node_index].ev_boost, 1.0f);
}

TEST_F(TreeBuildTest, InformationLines) {
  Run({"add_info_line", "#comment"});
  // The percent sign must come out as typed, so the text may not be used as a format string. The
  // empty line added next counts as a line too.
  Run({"add_info_line", "100%d"});
  Run({"add_info_line", ""});
  EXPECT_EQ(Run({"show_tree_info"}), "#comment\n100%d\n\nEND\n");
  AddLines({"0 10"});
  Run({"build_tree"});
  EXPECT_EQ(Run({"show_tree_info"}), "END\n");
  Run({"add_info_line", "a b"});
  EXPECT_EQ(Run({"free_tree"}), "free_tree ok!\n");
  EXPECT_FALSE(TreePresent());
  EXPECT_EQ(tree_info_lines, std::vector<std::string>{"a b"});
  EXPECT_EQ(Run({"reset_tree_info"}), "reset_tree_info ok!\n");
  EXPECT_EQ(Run({"show_tree_info"}), "END\n");
}

TEST_F(TreeBuildTest, InformationLinesSection) {
  tree_info_lines = {"one", "", "three"};
  storage::MemoryWriter writer;
  WriteInfoLines(writer);
  const std::vector<uint8_t> bytes = writer.TakeBytes();
  // A four-byte little-endian count comes first, then each line as a four-byte length and its
  // bytes without a terminator. That makes 4 + 7 + 4 + 9 = 24 bytes, the empty line being a bare
  // length of 0.
  const std::vector<uint8_t> expected = {3, 0, 0, 0, 3, 0, 0, 0, 'o', 'n', 'e', 0, 0, 0, 0,
                                         5, 0, 0, 0, 't', 'h',  'r', 'e', 'e'};
  EXPECT_EQ(bytes, expected);
  tree_info_lines.clear();
  storage::MemoryReader reader(bytes);
  EXPECT_EQ(ReadInfoLineSection(reader), (std::vector<std::string>{"one", "", "three"}));

  // A section cut short, or claiming a huge line, is an error of the reader.
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>(bytes.begin(), bytes.end() - 2),
                                   std::vector<uint8_t>{1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 'x'}}) {
    storage::MemoryReader short_reader(bad);
    EXPECT_THROW(ReadInfoLineSection(short_reader), storage::IOException);
  }
  // The length bytes read as -2 in a signed 32-bit integer. Such a line comes back empty instead
  // of raising an error.
  std::vector<uint8_t> negative = {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff};
  storage::MemoryReader negative_reader(negative);
  EXPECT_EQ(ReadInfoLineSection(negative_reader), std::vector<std::string>{""});
}

TEST_F(TreeBuildTest, ReadableFileCheck) {
  // A Linux proc file, readable although its reported size is 0, so the check can't rest on the
  // size.
  EXPECT_EQ(CheckReadableFile({"load_tree", "/proc/self/status"}), "/proc/self/status");
  // Caught by hand instead of with EXPECT_THROW because the message is compared too; errno 2 is
  // ENOENT, no such file.
  try {
    CheckReadableFile({"load_tree", "/nonexistent/tree"});
    ADD_FAILURE() << "no exception";
  } catch (const storage::IOException& error) {
    EXPECT_EQ(error.message, "can't open file (errno 2)");
  }
}

TEST_F(TreeBuildTest, SizeReports) {
  EXPECT_EQ(Run({"estimate_schematic_tree"}), "estimated tree size: n/a\n");
  EXPECT_EQ(Run({"node_count"}), "ERROR: node_count missing/incorrect tree\n");
  AddLines({"10", "0 0 0 0 0 0"});
  compression_setting = kCompressionFast;
  Run({"build_tree"});
  const engine::MemoryCounters counters = *engine::CopyMemoryCounters();
  const double megabytes = double(counters.bytes[1] + counters.bytes[2] + counters.bytes[3]) / 1048576;
  // The cast cuts the fraction off: 10.9 MB * 0.68 = 7.412 would be printed as 7. The first
  // counter, bytes[0], is not part of the sum.
  EXPECT_EQ(Run({"estimate_schematic_tree"}),
            "estimated tree size: " + std::to_string(static_cast<long long>(megabytes * 0.68)) + " MB\n");
  const std::vector<std::string> memory = Lines("show_memory");
  ASSERT_EQ(memory.size(), 3u);
  // Only the labels are compared, as the amounts depend on the machine.
  EXPECT_EQ(memory[0].rfind("Total Physical Memory: ", 0), 0u);
  EXPECT_EQ(memory[1].rfind("Available Phys Memory: ", 0), 0u);
  EXPECT_EQ(memory[2], "END");

  // A root whose two children are both ends.
  ClearLines();
  AddLines({"10", "20"});
  // Removes the call and the fold behind each bet, which add_line had supplied, so that both bets
  // become ends of the tree.
  for (const char* line : {"10 10", "10 0", "20 20", "20 0"}) Run(TokenizeLine(std::string("remove_line ") + line));
  ASSERT_EQ(SchematicTree().children.size(), 2u);
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  const std::vector<std::string> counts = Lines("node_count");
  // One decision, two ends and the root make the total of 4. The text is matched exactly,
  // including the single blank after RIVER in the ROOT row where the other rows have two.
  const std::vector<std::string> expected = {
      "H_DEC: 0", "FLOP  0", "TURN  0", "RIVER  0", "V_DEC: 1", "FLOP  1", "TURN  0", "RIVER  0",
      "SPLIT: 0", "FLOP  0", "TURN  0", "RIVER  0", "END: 2",   "FLOP  2", "TURN  0", "RIVER  0",
      "ROOT: 1",  "FLOP  1", "TURN  0", "RIVER 0",  "TOTAL: 4", "END"};
  EXPECT_EQ(counts, expected);
}

}  // namespace
}  // namespace skarvel::frontend
