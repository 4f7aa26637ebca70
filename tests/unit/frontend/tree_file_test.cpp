// load_tree on tree files written by the tests' own writer from solved trees: the loaded
// tree answers as the solved one did and goes on solving as it would have, for every version
// and compression level, with and without a forgotten street; the file's settings, lines and
// information lines come with it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/solver_callbacks.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/river_card_team.h"
#include "engine/traverse/team_region.h"
#include "storage/adaptive_river_storage.h"
#include "storage/river_storage.h"
#include "storage/storage_interface.h"
#include "unit/frontend/tree_file_fixture.h"

namespace skarvel::frontend {
namespace {

const std::vector<std::string> kTurnPaths = {"r:0", "r:0:c", "r:0:b30", "r:0:c:c:2h", "r:0:b30:c:Ah:b60"};
const std::vector<std::string> kFlopPaths = {"r:0", "r:0:b50", "r:0:c:c:Qs", "r:0:c:c:Qs:c:c:2h",
                                             "r:0:b50:c:Ah:c:b50"};

TEST_F(TreeFileTest, FloatTurnTreeLoadsAsSolvedForEveryVersion) {
  for (int version : {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    TurnSituation();
    BuildWithVersion(version, kCompressionNone);
    Solve(30);
    const std::string solved = Answers(kTurnPaths);
    const std::string lines = Run({"show_all_lines"});
    TreeFileOffsets offsets;
    const std::string path = WriteFile({.version = version}, &offsets);
    // The head's layout by version: the flop after the version below 4, after the tree
    // flag from 4 to 7, after the hand-evaluation settings from 8 on.
    EXPECT_EQ(offsets.flop, version < 4 ? 8u : version < 8 ? 9u : 20u);
    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    EXPECT_TRUE(SameText(Answers(kTurnPaths), solved));
    EXPECT_EQ(Run({"show_all_lines"}), lines);
    EXPECT_EQ(engine::game_tree->iterations, 30);
    EXPECT_EQ(engine::game_tree->data_version, version);
    EXPECT_FALSE(tree_record.file_flag);
    ReleaseTree();
    ClearLines();
  }
}

// With the tree flag the split values are not in the file: their arrays come back sized
// and zero; the strategies and the solver's own results are whole.
TEST_F(TreeFileTest, TreeFlagLeavesTheSplitValuesZero) {
  TurnSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(30);
  const std::string results = Run({"calc_results"});
  std::string strategies;
  for (const std::string& path : kTurnPaths) strategies += Run({"show_strategy", path});
  const std::string path = WriteFile({.tree_flag = true});
  OtherSituation();
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  EXPECT_TRUE(tree_record.file_flag);
  int arrays = 0;
  for (const engine::GameNode& node : engine::game_tree->nodes) {
    if (!node.split_states || node.street != 3) continue;
    const engine::SplitCardState& entry = node.split_states[0];
    for (const eval::FloatBuffer* array : {&entry.values[0], &entry.values[1], &entry.best_values[0], &entry.best_values[1]}) {
      ASSERT_EQ(array->count, static_cast<int32_t>(engine::game_tree->board_tables->turns[0].hands.size()));
      for (int32_t h = 0; h < array->count; ++h) ASSERT_EQ(array->data[h], 0.0f);
      ++arrays;
    }
  }
  EXPECT_GT(arrays, 0);
  // Best-response passes store the values again.
  EXPECT_EQ(Run({"calc_results"}), results);
  std::string loaded;
  for (const std::string& path : kTurnPaths) loaded += Run({"show_strategy", path});
  EXPECT_TRUE(SameText(loaded, strategies));
  Run({"build_tree"});
  EXPECT_FALSE(tree_record.file_flag) << "every build clears it";
}

// What a tree file gives its tree (the tree flag, the information lines) goes with
// that tree: every later install, cut, built or loaded, has only its own. The
// figures after it are those of the same steps from the file without the flag.
TEST_F(TreeFileTest, AFilesMarksLeaveWithItsTree) {
  RiverSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(10);
  tree_info_lines = {"#Type#river"};
  const std::string flagged = WriteFile({.tree_flag = true});
  const std::string plain = WriteFile({});
  struct Case {
    const char* name;
    std::vector<std::string> install;
    const char* info;  // show_tree_info afterwards
  };
  const Case cases[] = {{"cut_line", {"cut_line", "r:0:c:b30"}, "END\n"},
                        {"build_tree", {"build_tree"}, "END\n"},
                        {"load_tree", {"load_tree", plain}, "#Type#river\nEND\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string figures[2];
    for (bool flag : {false, true}) {
      OtherSituation();
      ASSERT_EQ(Run({"load_tree", flag ? flagged : plain}), "load_tree ok!\n");
      ASSERT_EQ(tree_record.file_flag, flag);
      ASSERT_EQ(Run(c.install), c.install[0] + " ok!\n");
      EXPECT_FALSE(tree_record.file_flag);
      EXPECT_EQ(Run({"show_tree_info"}), c.info);
      Solve(30);
      figures[flag] = Run({"calc_ev_pp", "OOP", "r:0"}) + Run({"calc_results"});
    }
    EXPECT_EQ(figures[true].find("AsAc: 0.00"), std::string::npos) << figures[true];
    EXPECT_TRUE(SameText(figures[true], figures[false]));
  }
}

// Fills the float river subtrees that nothing has touched yet with the bytes that the
// address sanitizer gives fresh memory (-0.37 as a float), as memory never zeroed.
void ScribbleUntouchedRiverValues() {
  ASSERT_TRUE(engine::EnsureStorageAllocated(*engine::game_tree));
  int scribbled = 0;
  for (engine::GameNode& node : engine::game_tree->nodes) {
    for (storage::StorageInterface* storage : {node.regret_storage.get(), node.average_storage.get()}) {
      auto* river = dynamic_cast<storage::RiverStorage*>(storage);
      if (river == nullptr) continue;
      const storage::RiverLayout& layout = river->Layout();
      for (int32_t i = 0; i < layout.subtree_count; ++i) {
        if (river->Touched(i)) continue;
        for (int32_t j = 0; j < layout.subtrees[i].node_count; ++j)
          for (int32_t a = 0; a < layout.action_count; ++a)
            std::memset(const_cast<float*>(river->Row(i, j, a)), 0xbe, sizeof(float) * river->HandCount(i, j));
        ++scribbled;
      }
    }
  }
  ASSERT_GT(scribbled, 0);
}

// go goes on from the loaded state as the solve that was never interrupted, from a file
// written before the strategy sums begin: on to a point before they begin, and past it,
// where the river sums read back from the file must be the zeros of untouched subtrees,
// whatever their memory held.
TEST_F(TreeFileTest, GoContinuesLikeTheUninterruptedSolve) {
  constexpr int kWrittenAt = 20;
  struct Case {
    int then;
    bool sums_begun;
  };
  for (const Case c : {Case{40, false}, Case{60, true}}) {
    SCOPED_TRACE(::testing::Message() << kWrittenAt << " steps, then " << c.then);
    TurnSituation();
    BuildWithVersion(11, kCompressionNone);
    ASSERT_NO_FATAL_FAILURE(ScribbleUntouchedRiverValues());
    Solve(kWrittenAt);
    ASSERT_FALSE(engine::AveragingBegun(*engine::game_tree));
    const std::string path = WriteFile({});
    Solve(c.then);
    ASSERT_EQ(engine::AveragingBegun(*engine::game_tree), c.sums_begun);
    const std::string uninterrupted = Answers(kTurnPaths);
    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    EXPECT_EQ(engine::game_tree->storage_iteration, kWrittenAt);
    Solve(c.then);
    EXPECT_EQ(engine::game_tree->iterations, kWrittenAt + c.then);
    EXPECT_TRUE(SameText(Answers(kTurnPaths), uninterrupted));
    ReleaseTree();
    ClearLines();
  }
}

// Every compression level of a flop tree: its river storages' stored forms (16-bit,
// coded in both stream kinds, 16-bit and adaptive sums) load to the same answers.
TEST_F(TreeFileTest, FlopTreeLoadsAsSolvedAtEveryLevel) {
  struct Case {
    int level;
    int version;
    bool fast_layout;
    int codec;
  };
  const Case cases[] = {
      {kCompressionNone, 11, true, 2},   {kCompressionLow, 11, true, 2},    {kCompressionMedium, 11, false, 2},
      {kCompressionHigh, 11, true, 2},   {kCompressionMax, 11, false, 0},   {kCompressionFast, 11, true, 2},
      {kCompressionFast, 9, false, 1},   {kCompressionMedium, 8, true, 2},  {kCompressionLow, 5, true, 2},
      {kCompressionNone, 3, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " version " << c.version);
    FlopSituation();
    BuildWithVersion(c.version, c.level);
    Solve(8);
    const std::string solved = Answers(kFlopPaths);
    const std::string path = WriteFile({.version = c.version, .fast_layout = c.fast_layout, .codec_id = c.codec});
    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    EXPECT_EQ(tree_record.compression, c.level);
    EXPECT_EQ(Run({"get_actual_compression"}), "compression " + std::to_string(c.level) + "\n");
    EXPECT_TRUE(SameText(Answers(kFlopPaths), solved));
    ReleaseTree();
    ClearLines();
  }
}

// A turn tree from a file of version 9 at the "fast" level, whose flop trees keep
// river sums of adaptive width (a sum that widens widens its whole turn card): a turn
// tree keeps plain river sums, so the river subgames of its one turn card, solved by
// river card on several threads at once, share no storage. Four threads solve it as
// one does.
class TurnTreeFileThreadsTest : public TreeFileTest {};

TEST_F(TurnTreeFileThreadsTest, VersionNineFastTurnTreeSolvesAsOnOneThread) {
  TurnSituation();
  BuildWithVersion(9, kCompressionFast);
  Solve(4);
  const std::string path = WriteFile({.version = 9});
  std::string answers[2];
  for (int k = 0; k < 2; ++k) {
    OtherSituation();
    Run({"set_threads", k == 0 ? "1" : "4"});
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    const engine::GameTree& tree = *engine::game_tree;
    EXPECT_EQ(tree.data_version, 9);
    EXPECT_TRUE(engine::RiverBoardsShareable(tree));
    int river_sums = 0;
    for (const engine::GameNode& node : tree.nodes) {
      if (node.street != 3 || !node.average_storage) continue;
      EXPECT_EQ(dynamic_cast<const storage::AdaptiveRiverStorage*>(node.average_storage.get()), nullptr);
      ++river_sums;
    }
    EXPECT_GT(river_sums, 0);
    // Short solves, each with the whole team: late threads on a busy machine would
    // hold it to one thread for longer than this tree takes.
    for (int go = 0; go < 8; ++go) {
      engine::ResetTeamLimit();
      Solve(2);
    }
    answers[k] = Answers(kTurnPaths);
  }
  EXPECT_TRUE(SameText(answers[1], answers[0]));
}

// The settings of the file come with the tree; older files bring the defaults.
TEST_F(TreeFileTest, SettingsRakeAndInformationLinesComeWithTheTree) {
  TurnSituation();
  Run({"set_must_use_hole_cards", "1"});
  Run({"set_hand_type_order", "highcard", "pair", "twopair", "trips", "flush", "straight", "fullhouse", "quads",
       "straightflush"});
  Run({"set_pot", "0", "0", "80"});
  BuildWithVersion(11, kCompressionNone);
  Run({"set_rake", "0.05", "3"});
  Run({"add_info_line", "#Type#turn"});
  Run({"add_info_line", "second line"});
  Solve(10);
  const std::string solved = Answers(kTurnPaths);
  const std::string settings = Run({"show_settings"});
  const std::string v11 = WriteFile({});
  const std::string v7 = WriteFile({.version = 7});
  const std::string v6 = WriteFile({.version = 6});

  OtherSituation();
  ASSERT_EQ(Run({"load_tree", v11}), "load_tree ok!\n");
  EXPECT_EQ(cards::must_use_hole_cards, 1);
  EXPECT_TRUE(cards::custom_hand_type_order);
  EXPECT_FLOAT_EQ(engine::RakeRate(), 0.05f);
  EXPECT_FLOAT_EQ(engine::RakeCap(), 3.0f);
  EXPECT_EQ(pot_values[2], 80);
  EXPECT_EQ(tree_record.spot.pot_values[2], 80);
  EXPECT_EQ(tree_info_lines, (std::vector<std::string>{"#Type#turn", "second line"}));
  EXPECT_EQ(Run({"show_settings"}), settings);
  EXPECT_TRUE(SameText(Answers(kTurnPaths), solved));

  OtherSituation();
  cards::SetMustUseHoleCards(2);
  engine::SetRakeParams(0.1, 9);
  ASSERT_EQ(Run({"load_tree", v7}), "load_tree ok!\n");
  EXPECT_EQ(cards::must_use_hole_cards, 0) << "before version 8: the defaults";
  EXPECT_FALSE(cards::custom_hand_type_order);
  EXPECT_EQ(engine::RakeRate(), 0.0f) << "before version 11: the rake of a build";
  EXPECT_EQ(tree_info_lines.size(), 2u);

  Run({"add_info_line", "stale"});
  ASSERT_EQ(Run({"load_tree", v6}), "load_tree ok!\n");
  EXPECT_TRUE(tree_info_lines.empty()) << "no information lines before version 7";
}

// An information-line count of 0 or below reads no lines.
TEST_F(TreeFileTest, InformationLineCountsOfZeroOrLessReadNothing) {
  RiverSituation();
  BuildWithVersion(11, kCompressionNone);
  Run({"add_info_line", "one"});
  TreeFileOffsets offsets;
  std::vector<uint8_t> bytes = skarvel::testing::WriteTreeFile({}, &offsets);
  for (int32_t count : {0, -1, INT32_MIN}) {
    bytes.resize(offsets.info + 4);
    Patch(bytes, offsets.info, count);
    tree_info_lines = {"before"};
    ASSERT_EQ(Run({"load_tree", Save(bytes)}), "load_tree ok!\n") << count;
    EXPECT_TRUE(tree_info_lines.empty()) << count;
  }
}

// The numbers among a line's words.
std::vector<double> Numbers(const std::string& line) {
  std::vector<double> numbers;
  for (const std::string& word : TokenizeLine(line)) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') numbers.push_back(value);
  }
  return numbers;
}

int ResolvedSubgames() {
  int resolved = 0;
  for (const engine::GameNode& node : engine::game_tree->nodes)
    if (node.split_states && node.street == 3)
      for (int t = 0; t < engine::kTurnCards; ++t) resolved += std::popcount(node.split_states[t].resolved_mask);
  return resolved;
}

// A file with forgotten rivers: no river storage, the turn's saved average strategies,
// the split values and the accumulated reach. The loaded tree is incomplete, re-solves the
// subgames that queries reach, and rebuilds as the tree that forgot them does.
TEST_F(TreeFileTest, ForgottenRiversLoadAndResolveOnDemand) {
  TurnSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(100);
  Run({"set_recalc_accuracy", "0.005", "0.005", "0.005"});
  ASSERT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
  const std::string river = "r:0:b30:c:2h";
  ASSERT_EQ(Run({"show_strategy", river}).find("ERROR"), std::string::npos);
  ASSERT_EQ(ResolvedSubgames(), 1);
  const std::string turn_strategy = Run({"show_strategy", "r:0"});
  const std::string fast = WriteFile({});
  const std::string slow = WriteFile({.version = 5, .codec_id = storage::kFseCodecId});
  for (const std::string& path : {fast, slow}) {
    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    const engine::GameTree& tree = *engine::game_tree;
    EXPECT_EQ(tree.forgotten_street, 3);
    EXPECT_TRUE(tree.flags & engine::kIncompleteTree);
    for (const engine::GameNode& node : tree.nodes)
      if (node.street == 3) {
        EXPECT_EQ(node.regret_storage, nullptr);
      }
    EXPECT_EQ(ResolvedSubgames(), 0) << "the file holds no re-solved storage";
    EXPECT_EQ(Run({"go", "10", "steps", "block"}), "ERROR: go incomplete tree\n");
    // The turn plays its saved average strategy, kept in thousandths.
    const std::vector<std::string> loaded = Lines("show_strategy r:0");
    std::vector<std::string> saved;
    for (size_t start = 0; start < turn_strategy.size();) {
      const size_t end = turn_strategy.find('\n', start);
      saved.push_back(turn_strategy.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(loaded.size(), saved.size());
    for (size_t k = 0; k < saved.size(); ++k) {
      const std::vector<double> a = Numbers(saved[k]), b = Numbers(loaded[k]);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i)
        if (!std::isnan(a[i])) {
          EXPECT_NEAR(b[i], a[i], 0.0006) << k << " " << i;
        }
    }
    const std::string strategy = Run({"show_strategy", river});
    EXPECT_EQ(strategy.find("ERROR"), std::string::npos) << strategy;
    EXPECT_EQ(ResolvedSubgames(), 1);
    EXPECT_EQ(Run({"rebuild_forgotten_streets"}), "rebuild_forgotten_streets ok!\n");
    ASSERT_NE(Run({"go", "10", "steps", "block"}).find("go ok!"), std::string::npos);
  }
}

// A version-3 file keeps the storages of the kept streets and no split records beyond the
// forgotten street; the turn's strategies come back exactly.
TEST_F(TreeFileTest, VersionThreeWithAForgottenStreetKeepsItsStorages) {
  TurnSituation();
  BuildWithVersion(3, kCompressionNone);
  Solve(30);
  ASSERT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
  const std::string turn = Run({"show_strategy", "r:0"}) + Run({"show_strategy", "r:0:b30"});
  const std::string path = WriteFile({.version = 3});
  OtherSituation();
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  EXPECT_EQ(engine::game_tree->forgotten_street, 3);
  EXPECT_EQ(Run({"show_strategy", "r:0"}) + Run({"show_strategy", "r:0:b30"}), turn);
}

// A flop tree that forgot its turns at a coded level: the flop's saved strategies in 16-bit
// blocks, re-solves of turn subgames on demand.
TEST_F(TreeFileTest, ForgottenTurnsOfACodedFlopTree) {
  FlopSituation();
  BuildWithVersion(11, kCompressionHigh);
  Solve(8);
  ASSERT_EQ(Run({"forget", "turns"}), "forget ok!\n");
  const std::string path = WriteFile({.fast_layout = false});
  OtherSituation();
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  EXPECT_EQ(engine::game_tree->forgotten_street, 2);
  const std::string strategy = Run({"show_strategy", "r:0:c:c:Qs"});
  EXPECT_EQ(strategy.find("ERROR"), std::string::npos) << strategy;
}

// A flags word that says incomplete where no street is forgotten (every storage is in
// the file): the tree loads complete, as the same file without the flag does. It follows a
// new rake (every pot of the spot is 100 or more, each raked at the cap: EV OOP + EV IP =
// 97) and solves on, instead of taking the split roots' stored values and refusing go.
TEST_F(TreeFileTest, AnIncompleteFlagWithoutAForgottenStreetLoadsComplete) {
  TurnSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(30);
  TreeFileOffsets offsets;
  std::vector<uint8_t> bytes = skarvel::testing::WriteTreeFile({}, &offsets);
  const std::string sound = Save(bytes);
  bytes[offsets.header] |= engine::kIncompleteTree;  // the flags word leads the solver header
  const std::string flagged = Save(bytes);
  std::string answers[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "sound" : "flagged");
    OtherSituation();
    ASSERT_EQ(Run({"load_tree", k == 0 ? sound : flagged}), "load_tree ok!\n");
    ASSERT_EQ(Run({"set_rake", "0.05", "3"}), "set_rake ok!\n");
    const std::string results = Run({"calc_results"});
    const double oop = std::strtod(results.c_str() + results.find("EV OOP:") + 7, nullptr);
    const double ip = std::strtod(results.c_str() + results.find("EV IP:") + 6, nullptr);
    EXPECT_NEAR(oop + ip, 97.0, 0.0015) << results;
    answers[k] = Answers(kTurnPaths);
    EXPECT_EQ(Run({"go", "2", "steps", "block"}).find("ERROR"), std::string::npos);
    answers[k] += Run({"calc_results"});
  }
  EXPECT_TRUE(SameText(answers[1], answers[0]));
}

// Coded split values are signed hundredths in zigzag codes: code 3 is -0.02, code 4 is 0.02.
TEST_F(TreeFileTest, SplitValuesAreHundredthsInZigzagCodes) {
  TurnSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(3);
  Run({"calc_results"});
  engine::GameNode* root = nullptr;
  for (engine::GameNode& node : engine::game_tree->nodes)
    if (node.split_states && node.street == 3 && node.split_states[0].values[0].count > 1) root = &node;
  ASSERT_NE(root, nullptr);
  root->split_states[0].values[0].data[0] = -0.02f;  // written as -2, code 3
  root->split_states[0].values[0].data[1] = 0.02f;   // written as 2, code 4
  const std::string path = WriteFile({});
  const size_t index = root - engine::game_tree->nodes.data();
  OtherSituation();
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  const eval::FloatBuffer& values = engine::game_tree->nodes[index].split_states[0].values[0];
  EXPECT_EQ(values.data[0], static_cast<float>(-2 * 0.01));
  EXPECT_EQ(values.data[1], static_cast<float>(2 * 0.01));
}

std::vector<std::string> progress_lines;

// With notifications on, a load prints each percentage once, rising, ending with 100.
TEST_F(TreeFileTest, ProgressLinesRiseToOneHundred) {
  TurnSituation();
  BuildWithVersion(11, kCompressionNone);
  const std::string path = WriteFile({});
  engine::SolverCallbacks callbacks;
  callbacks.log_line = [](const std::string& text) { progress_lines.push_back(text); };
  engine::SetSolverCallbacks(callbacks);
  engine::ui_notifications_enabled = true;
  progress_lines.clear();
  EXPECT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  engine::SetSolverCallbacks({});
  ASSERT_GE(progress_lines.size(), 2u);
  int last = -1;
  for (const std::string& line : progress_lines) {
    ASSERT_EQ(line.rfind("#progress ", 0), 0u) << line;
    const int percent = std::stoi(line.substr(10));
    EXPECT_GT(percent, last);
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(progress_lines.back(), "#progress 100\n");
}

}  // namespace
}  // namespace skarvel::frontend
