// load_tree after enable_river_strategy 0: a file holds the river strategy sums of
// the tree it was written from; the loaded tree keeps none, as one built with the
// setting off, reads past them, and holds the regrets and other sums a load with
// the setting on gives. A master and its workers all load it and solve as one
// process that loads it with the setting off. The other way round, a file written
// with the setting off holds no river sums: with the setting on it loads, its river
// sums empty, where no file with sums cut short could read the same; a river
// tree's file, which could, is refused naming the setting. A refusal for anything
// else reads the file once; a second reading reads the file the first opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/node_board.h"
#include "engine/solver_callbacks.h"
#include "frontend/node_path.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"
#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/drift_figures.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

// Each decision node's stored forms (regrets, then sums; empty for none), by node.
struct StoredForms {
  std::vector<std::vector<uint8_t>> regrets, sums;
  std::vector<bool> river;  // river nodes with storages
};

// The stored form as the tests' own writer lays it out from the storage's accessors.
std::vector<uint8_t> FormOf(storage::StorageInterface* storage, bool primary, int32_t version) {
  if (storage == nullptr) return {};
  skarvel::testing::ByteSink sink;
  skarvel::testing::StorageFormWriter(sink, version).Write(*storage, primary);
  return sink.bytes;
}

StoredForms FormsOfTree() {
  StoredForms forms;
  const int32_t version = engine::game_tree->data_version;
  for (engine::GameNode& node : engine::game_tree->nodes) {
    forms.regrets.push_back(FormOf(node.regret_storage.get(), true, version));
    forms.sums.push_back(FormOf(node.average_storage.get(), false, version));
    forms.river.push_back(node.regret_storage != nullptr && node.street == 3);
  }
  return forms;
}

class RiverStrategyOffLoadTest : public TreeFileTest {};

TEST_F(RiverStrategyOffLoadTest, TheSumsAreReadPastAndTheRestLoadsAsWithTheSettingOn) {
  struct Case {
    const char* what;
    bool flop;
    int level;
    int version;
  };
  const Case cases[] = {
      {"turn tree, float sums", false, kCompressionNone, 11},
      {"flop tree, 16-bit sums", true, kCompressionFast, 11},
      {"flop tree, adaptive sums", true, kCompressionFast, 9},
      {"flop tree, coded sums", true, kCompressionMedium, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.flop) FlopSituation();
    else TurnSituation();
    BuildWithVersion(c.version, c.level);
    Solve(8);
    Run({"add_info_line", "after the sums"});
    const std::string path = WriteFile({.version = c.version});
    const std::vector<std::string> info = tree_info_lines;

    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    const StoredForms on = FormsOfTree();

    ASSERT_EQ(Run({"enable_river_strategy", "0"}), "enable_river_strategy ok!\n");
    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    EXPECT_EQ(engine::game_tree->river_strategy, 0);
    EXPECT_EQ(tree_info_lines, info) << "the sections after the strategies are read from their place";
    const StoredForms off = FormsOfTree();
    ASSERT_EQ(off.regrets.size(), on.regrets.size());
    int river_nodes = 0;
    for (size_t n = 0; n < on.regrets.size(); ++n) {
      EXPECT_EQ(off.regrets[n], on.regrets[n]) << "node " << n;
      if (on.river[n]) {
        ++river_nodes;
        EXPECT_FALSE(on.sums[n].empty()) << "node " << n;
        EXPECT_TRUE(off.sums[n].empty()) << "node " << n;
      } else {
        EXPECT_EQ(off.sums[n], on.sums[n]) << "node " << n;
      }
    }
    EXPECT_GT(river_nodes, 0);
    // A strategy query on a river node answers from the regrets alone, as on a tree
    // built with the setting off.
    EXPECT_EQ(Run({"dump_tree", files_.File("dump")}),
              "ERROR: dump_tree dump_strategy not supported when no river strategy\n");
    ASSERT_EQ(Run({"enable_river_strategy", "1"}), "enable_river_strategy ok!\n");
    ReleaseTree();
    ClearLines();
  }
}

// A file written from a tree with river strategies off, loaded with them on: the
// answers of a load with them off, the regrets and the sums other than the river's
// of that load, empty river sums that take the regrets' locks, and a solve goes on.
// A river tree's file, which a file with sums cut short could read as, is refused and
// changes nothing; with the setting off it loads.
TEST_F(RiverStrategyOffLoadTest, AFileWithoutRiverSumsLoadsWithTheSettingOn) {
  const std::string kRefused =
      "ERROR: load_tree file holds no river strategy sums or is truncated: enable_river_strategy 0 loads it without "
      "them\n";
  struct Case {
    const char* what;
    void (*situation)();
    int level;
    int version;
    std::vector<std::string> paths;  // the last a river node, locked
    bool refused;
  };
  const std::vector<std::string> turn = {"r:0", "r:0:b30", "r:0:c:c:2h", "r:0:b30:c:Ah:b60"};
  const std::vector<std::string> flop = {"r:0", "r:0:c:c:Qs", "r:0:c:c:Qs:b50:c:2h", "r:0:c:c:Qs:c:c:2h:b50"};
  const std::vector<std::string> river = {"r:0", "r:0:c", "r:0:b30"};
  const Case cases[] = {
      {"turn tree, float sums", TurnSituation, kCompressionNone, 11, turn, false},
      {"flop tree, 16-bit sums", FlopSituation, kCompressionFast, 11, flop, false},
      {"flop tree, adaptive sums", FlopSituation, kCompressionFast, 9, flop, false},
      {"flop tree, coded sums", FlopSituation, kCompressionMedium, 8, flop, false},
      {"flop tree, version 3", FlopSituation, kCompressionNone, 3, flop, false},
      {"river tree, version 11", RiverSituation, kCompressionNone, 11, river, true},
      {"river tree, version 1", RiverSituation, kCompressionNone, 1, river, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.situation();
    ASSERT_EQ(Run({"enable_river_strategy", "0"}), "enable_river_strategy ok!\n");
    BuildWithVersion(c.version, c.level);
    Solve(8);
    ASSERT_EQ(Run({"lock_node", c.paths.back()}), "lock_node ok!\n");
    Run({"add_info_line", "after the strategies"});
    const std::string path = WriteFile({.version = c.version});
    const std::vector<std::string> info = tree_info_lines;

    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    const std::string answers = Answers(c.paths);
    ASSERT_EQ(answers.find("ERROR"), std::string::npos) << answers;
    const StoredForms off = FormsOfTree();
    ASSERT_EQ(Run({"enable_river_strategy", "1"}), "enable_river_strategy ok!\n");

    if (c.refused) {
      const std::string before = Fingerprint();
      EXPECT_EQ(Run({"load_tree", path}), kRefused);
      EXPECT_TRUE(SameText(Fingerprint(), before));
      EXPECT_EQ(Answers(c.paths), answers);
      ReleaseTree();
      ClearLines();
      continue;
    }
    OtherSituation();
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    EXPECT_EQ(engine::game_tree->river_strategy, 1);
    if (c.version >= 7) {
      EXPECT_EQ(tree_info_lines, info) << "the sections after the strategies are read from their place";
    }
    EXPECT_TRUE(SameText(Answers(c.paths), answers));
    const StoredForms on = FormsOfTree();
    ASSERT_EQ(on.regrets.size(), off.regrets.size());
    int river_nodes = 0;
    for (size_t n = 0; n < on.regrets.size(); ++n) {
      EXPECT_EQ(on.regrets[n], off.regrets[n]) << "node " << n;
      if (on.river[n]) {
        ++river_nodes;
        EXPECT_FALSE(on.sums[n].empty()) << "node " << n;
      } else {
        EXPECT_EQ(on.sums[n], off.sums[n]) << "node " << n;
      }
    }
    EXPECT_GT(river_nodes, 0);
    const NodeRef locked = ParseNodePath(c.paths.back());
    engine::GameNode& node = engine::game_tree->nodes[GameNodeIndex(*locked.node)];
    ASSERT_EQ(node.street, 3);
    ASSERT_NE(node.average_storage, nullptr);
    const cards::BoardIndices board = engine::LookupBoardIndices(*engine::game_tree, locked.turn_card, locked.river_card);
    EXPECT_EQ(node.regret_storage->LockRecord(board.turn, board.river)->flags & storage::kLocked, storage::kLocked);
    EXPECT_EQ(node.average_storage->LockRecord(board.turn, board.river)->flags & storage::kLocked, storage::kLocked);
    // The solve goes on, and its river sums make the river answers.
    Solve(3);
    const std::string results = Run({"calc_results"});
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
    const std::string strategy = Run({"show_strategy", c.paths[2]});
    EXPECT_EQ(strategy.find("ERROR"), std::string::npos) << strategy;
    ReleaseTree();
    ClearLines();
  }
}

int progress_starts = 0;
void CountProgressStart(const std::string& line) { progress_starts += line == "#progress 0\n"; }

// A load refused for anything but the river sums reads the file once, whatever the
// setting: one "#progress 0" from its one reading of the strategies.
TEST_F(RiverStrategyOffLoadTest, ARefusedLoadReadsTheFileOnce) {
  TurnSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(4);
  Run({"calc_results"});
  TreeFileOffsets offsets;
  const std::vector<uint8_t> file = skarvel::testing::WriteTreeFile({}, &offsets);
  struct Case {
    const char* what;
    size_t at;  // where a byte is patched, or the file cut
    int32_t value;
    bool cut;
    const char* error;
  };
  const Case cases[] = {
      {"negative iteration count", offsets.iterations, -1, false, "corrupt data (iteration count -1)"},
      {"split array count", offsets.first_split_count, 5, false, "corrupt data (split array of 5 values"},
      {"cut before the river sums", offsets.first_split_count + 2, 0, true, "file is truncated"},
  };
  ASSERT_GT(offsets.first_split_count, offsets.iterations);
  PreviousState();
  engine::SolverCallbacks callbacks;
  callbacks.log_line = CountProgressStart;
  engine::SetSolverCallbacks(callbacks);
  engine::ui_notifications_enabled = true;
  for (const bool river_strategy : {false, true}) {
    engine::river_strategy_enabled = river_strategy;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (river_strategy ? ", river strategies on" : ""));
      std::vector<uint8_t> bytes = file;
      if (c.cut) bytes.resize(c.at);
      else Patch<int32_t>(bytes, c.at, c.value);
      const std::string before = Fingerprint();
      progress_starts = 0;
      const std::string output = Run({"load_tree", Save(bytes)});
      EXPECT_EQ(output.rfind(std::string("ERROR: load_tree ") + c.error, 0), 0u) << output;
      EXPECT_EQ(progress_starts, 1);
      EXPECT_TRUE(SameText(Fingerprint(), before));
    }
  }
  engine::SetSolverCallbacks({});
}

// The file to rename over another's name at the first progress line of a load, and that name.
std::string rename_from, rename_to;
void RenameAtFirstProgress(const std::string& line) {
  if (rename_from.empty() || line.rfind("#progress ", 0) != 0) return;
  std::filesystem::rename(rename_from, rename_to);
  rename_from.clear();
}

// A load that reads a file twice (the second time as one without river sums) reads the
// file it opened both times: another file that takes its name meanwhile is not read.
TEST_F(RiverStrategyOffLoadTest, TheSecondReadingReadsTheFileTheFirstOpened) {
  const std::vector<std::string> paths = {"r:0", "r:0:c:c:Qs", "r:0:c:c:Qs:c:c:2h"};
  ASSERT_EQ(Run({"enable_river_strategy", "0"}), "enable_river_strategy ok!\n");
  TurnSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(4);
  const std::string other = WriteFile({});  // another spot's file, which would load too
  ReleaseTree();
  ClearLines();
  FlopSituation();
  BuildWithVersion(11, kCompressionFast);
  Solve(8);
  const std::string path = WriteFile({});
  OtherSituation();
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  const std::string answers = Answers(paths);
  ASSERT_EQ(answers.find("ERROR"), std::string::npos) << answers;

  ASSERT_EQ(Run({"enable_river_strategy", "1"}), "enable_river_strategy ok!\n");
  OtherSituation();
  engine::SolverCallbacks callbacks;
  callbacks.log_line = RenameAtFirstProgress;
  engine::SetSolverCallbacks(callbacks);
  engine::ui_notifications_enabled = true;
  rename_from = other;
  rename_to = path;
  const std::string output = Run({"load_tree", path});
  engine::ui_notifications_enabled = false;
  engine::SetSolverCallbacks({});
  EXPECT_TRUE(rename_from.empty()) << "the other file took the name during the load";
  EXPECT_EQ(output, "load_tree ok!\n");
  EXPECT_TRUE(SameText(Answers(paths), answers));
}

// Every process of a master and two workers loads the file with the setting off, and
// their solve gives the figures of one process that does the same.
TEST_F(RiverStrategyOffLoadTest, AMasterAndItsWorkersLoadItAlike) {
  using skarvel::testing::MasterProcess;
  constexpr const char* kFile = "t.tree";
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) Run(TokenizeLine(line));
  BuildWithVersion(11, kCompressionNone);
  Solve(5);
  const std::string file = WriteFile({});
  const std::string program = skarvel::testing::RunnablePrograms().front();
  const std::vector<std::string> lines = {"set_threads 2", "enable_river_strategy 0", std::string("load_tree ") + kFile,
                                          "go 6 steps block"};

  auto run_all = [](MasterProcess& process, const std::vector<std::string>& commands) {
    for (const std::string& line : commands) {
      const std::string output = process.Run(line);
      EXPECT_NE(output.find(line.substr(0, line.find(' ')) + " ok!"), std::string::npos) << line << ": " << output;
      EXPECT_EQ(output.find("ERROR"), std::string::npos) << line << ": " << output;
    }
  };
  MasterProcess alone(program);
  std::filesystem::copy_file(file, alone.dir().File(kFile));
  run_all(alone, lines);
  const std::vector<skarvel::testing::Answer> expected =
      skarvel::testing::ParseAnswers(alone.Run("calc_results"));
  ASSERT_EQ(expected.size(), 1u);

  MasterProcess master(program);
  std::filesystem::copy_file(file, master.dir().File(kFile));
  std::vector<std::unique_ptr<skarvel::testing::ServerProcess>> workers;
  std::string connect = "connect_to_workers";
  for (int i = 0; i < 2; ++i) {
    workers.push_back(skarvel::testing::StartServer(program, {"--cmd", "set_threads 1"}, {}, master.dir().path()));
    ASSERT_TRUE(workers.back());
    connect += " " + workers.back()->Name() + " 1";
  }
  run_all(master, {lines[0], connect, lines[1], lines[2], lines[3]});
  const std::string results = master.Run("calc_results");
  EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
  skarvel::testing::Spread spread;
  const std::string difference =
      skarvel::testing::CompareAnswers(expected, skarvel::testing::ParseAnswers(results), spread);
  EXPECT_TRUE(difference.empty()) << difference << "\n-- master:\n" << results;
}

}  // namespace
}  // namespace skarvel::frontend
