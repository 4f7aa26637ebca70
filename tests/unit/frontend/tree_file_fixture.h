// Tree-file tests: small trees to solve and write with the tests' own writer
// (support/tree_file_writer.h), files on disk, and a fingerprint of everything a
// load may replace.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cards/hand_settings.h"
#include "engine/game_tree.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/traverse/averaging.h"
#include "support/temp_dir.h"
#include "support/tree_file_writer.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {

using skarvel::testing::TreeFileOffsets;
using skarvel::testing::TreeFileOptions;

// Equal texts, or the first line where they part.
inline ::testing::AssertionResult SameText(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t line = 0, start = 0;
  while (true) {
    const size_t end_a = a.find('\n', start), end_b = b.find('\n', start);
    if (end_a == std::string::npos || end_b == std::string::npos ||
        a.compare(start, end_a - start, b, start, end_b - start) != 0) {
      return ::testing::AssertionFailure() << "line " << line << ":\n  " << a.substr(start, 200) << "\n  "
                                           << b.substr(start, 200);
    }
    start = end_a + 1;
    ++line;
  }
}

class TreeFileTest : public TreeCommandsTest {
 protected:
  void SetUp() override {
    TreeCommandsTest::SetUp();
    Run({"set_threads", "2"});
    Run({"set_info_freq", "1000"});
  }
  void TearDown() override {
    engine::SetSolverThreads(threads_);
    engine::adaptive_precision = adaptive_;
    engine::river_strategy_enabled = true;
    engine::ui_notifications_enabled = false;
    engine::SetRakeParams(0, 0);
    cards::SetMustUseHoleCards(0);
    cards::ReadHandTypeOrder();
    TreeCommandsTest::TearDown();
  }

  // --- Situations ---

  static void TurnSituation() {
    Run(RangeWords("OOP", {"AA", "KK", "QQ", "88", "AQs", "KJs", "T9s", "87s", "76s", "65s", "A5s", "KQo"}));
    Run(RangeWords("IP", {"JJ", "TT", "99", "33", "AKs", "AJs", "QJs", "J9s", "98s", "86s", "KTs", "AQo"}));
    Run({"set_board", "Td", "9d", "6h", "Qc"});
    AddLines({"0 0 0 0", "0 0 30 30", "30 30 30 30", "30 30 60 60"});
  }

  // A river spot of a few nodes: files of a few kilobytes past their ranges.
  static void RiverSituation() {
    Run(RangeWords("OOP", {"AA", "KK", "76s"}));
    Run(RangeWords("IP", {"JJ", "AKs", "33"}));
    Run({"set_board", "Td", "9d", "6h", "Qc", "3s"});
    AddLines({"0 0", "0 30 30", "30 30"});
  }

  // A small flop tree: a bet or check on every street, four combinations each,
  // isomorphism off (every turn card has its own subtree).
  static void FlopSituation() {
    std::vector<std::string> oop{"set_range", "OOP"}, ip{"set_range", "IP"};
    const std::set<std::string> oop_combos{"AsAc", "QhQd", "7s6s", "5c4c"}, ip_combos{"JsJc", "AsKs", "9c8c", "Th8h"};
    for (int h = 0; h < cards::kComboCount; ++h) {
      const std::string name(cards::combo_names[h]);
      const std::string swapped = name.substr(2, 2) + name.substr(0, 2);
      oop.push_back(oop_combos.count(name) || oop_combos.count(swapped) ? "1" : "0");
      ip.push_back(ip_combos.count(name) || ip_combos.count(swapped) ? "1" : "0");
    }
    Run(oop);
    Run(ip);
    Run({"set_board", "Td", "9d", "6h"});
    Run({"set_isomorphism", "0", "0"});
    AddLines({"0 0 0 0 0 0", "0 0 0 0 50 50", "0 0 50 50 50 50", "50 50 50 50 50 50"});
  }

  // Builds at a compression level with the storages of file version `version`.
  static void BuildWithVersion(int version, int level) {
    // Files before version 9 keep no node scales of the 16-bit regrets; the tree
    // takes the setting as its storages are made.
    engine::adaptive_precision = version >= 9;
    compression_setting = level;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    if (version != 11) {
      // The storages of an older file's classes: a tree of that data version.
      engine::game_tree->data_version = version;
      ApplyTreeCompression(level);
    }
  }

  static void Solve(int steps) {
    const std::string output = Run({"go", std::to_string(steps), "steps", "block"});
    ASSERT_NE(output.find("go ok!"), std::string::npos) << output;
  }

  // --- Files ---

  std::string WriteFile(const TreeFileOptions& options, TreeFileOffsets* offsets = nullptr) {
    return Save(skarvel::testing::WriteTreeFile(options, offsets));
  }

  std::string Save(const std::vector<uint8_t>& bytes) {
    const std::string path = files_.File("tree_" + std::to_string(saved_++));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // Rewrites a file in place (for many variants of one fixture without new paths).
  static void Overwrite(const std::string& path, const uint8_t* bytes, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes), size);
  }

  template <class T>
  static void Patch(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }

  // --- State ---

  // What the queries answer on the current tree.
  static std::string Answers(const std::vector<std::string>& paths) {
    std::string answers = Run({"calc_results"});
    for (const std::string& path : paths) answers += Run({"show_strategy", path}) + Run({"calc_ev", "OOP", path});
    return answers;
  }

  // Everything a load may replace, in a text: the tree object and its solver state,
  // the lines, the settings, board, pot, ranges, rake and information lines.
  static std::string Fingerprint() {
    std::string text = std::to_string(reinterpret_cast<uintptr_t>(engine::game_tree)) + " " +
                       std::to_string(TreePresent()) + " " + std::to_string(tree_record.file_flag) + " " +
                       std::to_string(tree_record.compression) + "\n";
    if (engine::game_tree)
      text += std::to_string(engine::game_tree->iterations) + " " + std::to_string(engine::game_tree->flags) + " " +
              std::to_string(engine::game_tree->forgotten_street) + " " + std::to_string(engine::game_tree->storage_iteration) + "\n";
    text += std::to_string(reinterpret_cast<uintptr_t>(&SchematicTree())) + " " +
            std::to_string(SchematicTree().children.size()) + " " + std::to_string(MaxLineAmount(SchematicTree(), 0)) + "\n";
    text += std::to_string(cards::low_rank) + " " + std::to_string(cards::must_use_hole_cards) + " ";
    for (int k = 0; k < 18; ++k) text += std::to_string(cards::hand_type_order[k]) + ",";
    text += "\n" + std::to_string(input_board.flop) + " " + std::to_string(input_board.turn) + " " +
            std::to_string(input_board.river) + " " + std::to_string(tree_record.spot.board.flop) + "\n";
    for (double value : pot_values) text += std::to_string(value) + " ";
    for (double value : tree_record.spot.pot_values) text += std::to_string(value) + " ";
    for (const auto& range : player_ranges) {
      double sum = 0;
      if (range)
        for (int c = 0; c < cards::kComboCount; ++c) sum += (c + 1) * (*range)[c];
      text += std::to_string(sum) + " ";
    }
    text += std::to_string(engine::RakeRate()) + " " + std::to_string(engine::RakeCap()) + " " +
            std::to_string(tree_record.spot.effective_stack) + " " + std::to_string(tree_record.spot.start_street) + "\n";
    for (const std::string& line : tree_info_lines) text += line + "|";
    return text;
  }

  // A previous state that differs from every fixture: a solved river tree with
  // information lines, rake, a hole-card rule and a custom hand-type order.
  void PreviousState() {
    Run({"set_must_use_hole_cards", "1"});
    Run({"set_hand_type_order", "highcard", "pair", "twopair", "trips", "flush", "straight", "fullhouse", "quads",
         "straightflush"});
    Run(RangeWords("OOP", {"QQ", "AKs"}));
    Run(RangeWords("IP", {"JJ", "T9s"}));
    Run({"set_board", "Ah", "7c", "2d", "5s", "Ks"});
    Run({"set_pot", "0", "0", "60"});
    ClearLines();
    AddLines({"0 0", "20 20"});
    compression_setting = kCompressionNone;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    Solve(5);
    Run({"set_rake", "0.05", "4"});
    Run({"add_info_line", "previous"});
  }

  // Only the situation in force differs; the tree and its lines are gone.
  static void OtherSituation() {
    ReleaseTree();
    ClearLines();
    cards::SetMustUseHoleCards(0);
    cards::ReadHandTypeOrder();
    engine::SetRakeParams(0, 0);
    tree_info_lines.clear();
    Run(RangeWords("OOP", {"AA"}));
    Run(RangeWords("IP", {"KK"}));
    Run({"set_board", "2c", "3d", "4h"});
    Run({"set_pot", "0", "0", "40"});
  }

  const int threads_ = engine::GetSolverThreads();
  const bool adaptive_ = engine::adaptive_precision;
  const skarvel::testing::TempDir files_;  // the test's files, removed with it
  int saved_ = 0;
};

}  // namespace skarvel::frontend
