// A master whose worker list changed loads a tree file and solves it: the master
// must give the figures of one fresh process that loads the same file, its queries of
// the subgames on the workers too. Each tree it and its workers load must be dealt by
// the list as it is now, not by the deal of a tree they held before:
// - a connect_to_workers again (cases 0-2) gives the workers new places, those of
//   the old list over the connections they have, with their trees of the old deal;
//   the master keeps its tree of the old deal, and its queries of turn nodes go to
//   the worker that owns the subgame by the deal of the tree loaded since;
// - a lost worker (cases 3-4) leaves the others their trees of the old deal, with
//   another index or another count of workers: the tree they load must give them the
//   subgames of the new deal.
// The master runs at two threads and its workers at one, all in the master's directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frontend/text_utils.h"
#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/drift_figures.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"
#include "unit/frontend/master_runs.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::Answer;
using skarvel::testing::Exploitability;
using skarvel::testing::kExploitabilityMargin;
using skarvel::testing::kSteps;
using skarvel::testing::kTreeFile;
using skarvel::testing::RunAll;
using skarvel::testing::MasterProcess;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::TempDir;

// The OOP turn node after the flop is checked through, on turn cards the subgames of
// which lie on one worker or another by each deal: a master answers them from the
// worker it finds by its tree's deal.
const char* const kTurnQueries[] = {"show_probs r:0:c:c:Qh", "show_probs r:0:c:c:2c", "show_probs r:0:c:c:As",
                                    "show_probs r:0:c:c:8s", "show_probs r:0:c:c:Kd", "show_probs r:0:c:c:5c"};

void CopyTreeFile(const std::string& file, const MasterProcess& program) {
  std::filesystem::copy_file(file, program.dir().File(kTreeFile), std::filesystem::copy_options::overwrite_existing);
}

// A master and worker processes in its directory, which outlive a master that leaves.
struct Programs {
  Programs(const std::string& program, const std::string& file) : program(program), file(file), master(program) {
    CopyTreeFile(file, master);
    RunAll(master, {"set_threads 2"}, true);
  }

  // False when a worker did not start.
  bool StartWorkers(int count) {
    for (int i = 0; i < count; ++i) {
      workers.push_back(skarvel::testing::StartServer(program, {"--cmd", "set_threads 1"}, {}, master.dir().path()));
      if (!workers.back()) return false;
    }
    return true;
  }

  // connect_to_workers with the first workers and these weights.
  std::string ConnectLine(const std::vector<int>& weights) const {
    std::string line = "connect_to_workers";
    for (size_t i = 0; i < weights.size(); ++i) line += " " + workers[i]->Name() + " " + std::to_string(weights[i]);
    return line;
  }

  std::string program;
  std::string file;
  MasterProcess master;
  std::vector<std::unique_ptr<ServerProcess>> workers;
};

// A master that connects with these weights, loads the tree file and solves a few
// steps on its workers.
void SolveAFewSteps(MasterProcess& master, const std::string& connect) {
  RunAll(master, {connect, std::string("load_tree ") + kTreeFile, "go 3 steps block"}, true);
}

struct ListChange {
  const char* what;
  int workers;
  // Deals the workers a tree, then changes the master's worker list.
  std::function<void(Programs&)> change;
};

// The worker `lost` killed after a solve on all three with these weights; the master
// drops it at its next line.
void LoseAWorkerAfterASolve(Programs& p, const std::vector<int>& weights, size_t lost) {
  SolveAFewSteps(p.master, p.ConnectLine(weights));
  p.workers[lost]->process.Kill();
  // A request to every worker shows the loss; the next line drops the worker.
  const std::string ping = p.master.Run("ping");
  EXPECT_NE(ping.find("ERROR"), std::string::npos) << ping;
}

const ListChange kChanges[] = {
    {"weights 1 1, then 1 3", 2,
     [](Programs& p) {
       SolveAFewSteps(p.master, p.ConnectLine({1, 1}));
       RunAll(p.master, {p.ConnectLine({1, 3})}, true);
     }},
    {"weights 3 1, then 1 1", 2,
     [](Programs& p) {
       SolveAFewSteps(p.master, p.ConnectLine({3, 1}));
       RunAll(p.master, {p.ConnectLine({1, 1})}, true);
     }},
    // The third worker serves the master while the other master has the first two.
    {"the master dealt for weights 1 3, another master for 3 1 and left", 3,
     [](Programs& p) {
       SolveAFewSteps(p.master, p.ConnectLine({1, 3}));
       RunAll(p.master, {"connect_to_workers " + p.workers[2]->Name() + " 1"}, true);
       {
         MasterProcess other(p.program);
         CopyTreeFile(p.file, other);
         RunAll(other, {"set_threads 2"}, true);
         SolveAFewSteps(other, p.ConnectLine({3, 1}));
       }  // ended by its process id: the workers take the next master
       RunAll(p.master, {p.ConnectLine({1, 1})}, true);
     }},
    // The two left keep their indices; they were dealt thirds.
    {"the last of three workers lost after a solve", 3, [](Programs& p) { LoseAWorkerAfterASolve(p, {1, 1, 1}, 2); }},
    // The two left each move down one index.
    {"the first of three workers lost after a solve", 3, [](Programs& p) { LoseAWorkerAfterASolve(p, {2, 1, 1}, 0); }},
};

class WorkerListChangeTest : public TreeFileTest, public ::testing::WithParamInterface<ListChange> {
 protected:
  // The small spot with wider ranges, whose river play a solve must get right,
  // built here and solved a few steps, as a tree file.
  void SetUp() override {
    TreeFileTest::SetUp();
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) Run(TokenizeLine(line));
    Run(RangeWords("OOP", {"AA", "KK", "QQ", "88", "AQs", "KJs", "T9s", "87s", "76s", "65s", "A5s", "KQo"}));
    Run(RangeWords("IP", {"JJ", "TT", "99", "33", "AKs", "AJs", "QJs", "J9s", "98s", "86s", "KTs", "AQo"}));
    BuildWithVersion(11, kCompressionNone);
    Solve(5);
    const std::vector<uint8_t> bytes = skarvel::testing::WriteTreeFile({});
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // calc_results as the file is loaded (the figures of the strategies it holds, which
  // a worker reads from storages that the load filled by its deal), then calc_results
  // and the turn queries after kSteps steps.
  static std::string SolvedResults(MasterProcess& program) {
    RunAll(program, {std::string("load_tree ") + kTreeFile}, true);
    std::string results = program.Run("calc_results");
    RunAll(program, {"go " + std::to_string(kSteps) + " steps block"}, true);
    results += program.Run("calc_results");
    for (const char* query : kTurnQueries) results += program.Run(query);
    return results;
  }

  TempDir dir_;
  std::string file_ = dir_.File(kTreeFile);
};

TEST_P(WorkerListChangeTest, ATreeLoadedAfterwardsGivesOneProcessFigures) {
  const std::string program = RunnablePrograms().front();
  MasterProcess alone(program);
  CopyTreeFile(file_, alone);
  RunAll(alone, {"set_threads 2"}, true);
  const std::vector<Answer> expected = skarvel::testing::ParseAnswers(SolvedResults(alone));
  ASSERT_EQ(expected.size(), 2u + std::size(kTurnQueries));

  Programs programs(program, file_);
  ASSERT_TRUE(programs.StartWorkers(GetParam().workers));
  GetParam().change(programs);
  const std::string results = SolvedResults(programs.master);
  EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
  skarvel::testing::Spread spread;
  const std::vector<Answer> answers = skarvel::testing::ParseAnswers(results);
  const std::string difference = skarvel::testing::CompareAnswers(expected, answers, spread);
  EXPECT_TRUE(difference.empty()) << difference << "\n-- master:\n" << results;
  EXPECT_LE(Exploitability(answers), Exploitability(expected) + kExploitabilityMargin) << results;
}

INSTANTIATE_TEST_SUITE_P(Changes, WorkerListChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return "Change" + std::to_string(info.index); });

}  // namespace
}  // namespace skarvel::frontend
