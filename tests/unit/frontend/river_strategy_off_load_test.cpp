// load_tree after enable_river_strategy 0: a file holds the river strategy sums of
// the tree it was written from; the loaded tree keeps none, as one built with the
// setting off, reads past them, and holds the regrets and other sums a load with
// the setting on gives. A master and its workers all load it and solve as one
// process that loads it with the setting off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/game_tree.h"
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
