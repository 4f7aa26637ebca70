// A worker whose master has left is, to the next master, a worker freshly started
// with the same command line: whatever the first master set on it, the next master
// loads a tree file and solves it on both workers, none refused, with the figures of
// one process that loads the same file. The masters run at two threads and their
// workers at one, all in the master's directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/text_utils.h"
#include "net/tcp/remote_client.h"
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


// 51 cards of weight 1 and the last one of 0.5.
std::string DeckDistributionLine() {
  std::string line = "set_deck_distribution";
  for (int card = 0; card < 51; ++card) line += " 1";
  return line + " 0.5";
}

struct MasterLeft {
  const char* what;
  // Start-up options of the workers, after "--cmd set_threads 1".
  std::vector<std::string> worker_options;
  // Whether the first master is a client that sends init_worker itself (by hand, as
  // it were), which sends every line, rather than a master program, which sends its
  // workers only the lines they take part in.
  bool typed_by_hand;
  // What the first master runs after it has connected both workers, before it leaves.
  std::vector<std::string> first_master_lines;
  // What the next master (and the lone process) runs before it connects its workers:
  // lines that reach no worker.
  std::vector<std::string> own_lines;
  // A plain client's line at each worker after the first master has left, and the
  // reply it must get; none when empty.
  std::string query;
  std::string reply;
};

void PrintTo(const MasterLeft& change, std::ostream* out) { *out << change.what; }

const MasterLeft kCases[] = {
    {"a card dealt at half weight", {}, false, {DeckDistributionLine()}, {}, "", ""},
    {"the river evaluated the other way", {}, false, {"set_eval_mode 1"}, {}, "", ""},
    {"another storage precision", {}, false, {"set_precision 1"}, {}, "", ""},
    {"no river strategy", {}, false, {"enable_river_strategy 0"}, {}, "", ""},
    {"lines no master sends",
     {"--var", "origin=start"},
     true,
     {"set_threads 3", "set_value origin master", "set_eval_cap 5", "set_precision 1"},
     {},
     "get_value origin",
     "origin start\n"},
    {"a worker started with its own setting",
     {"--cmd", "set_eval_mode 1"},
     false,
     {"set_eval_mode 3"},
     {"set_eval_mode 1"},
     "",
     ""},
};

class FreshWorkerTest : public TreeFileTest, public ::testing::WithParamInterface<MasterLeft> {
 protected:
  // The small spot with wider ranges, built here and solved a few steps, as a tree file.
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

  // A master program at two threads with the tree file in its directory.
  std::unique_ptr<MasterProcess> StartMaster(const std::string& program) const {
    auto master = std::make_unique<MasterProcess>(program);
    std::filesystem::copy_file(file_, master->dir().File(kTreeFile),
                               std::filesystem::copy_options::overwrite_existing);
    RunAll(*master, {"set_threads 2"});
    return master;
  }

  // calc_results after the file is loaded and solved kSteps steps.
  static std::string SolvedResults(MasterProcess& master) {
    RunAll(master, {std::string("load_tree ") + kTreeFile, "go " + std::to_string(kSteps) + " steps block"});
    return master.Run("calc_results");
  }

  TempDir dir_;
  std::string file_ = dir_.File(kTreeFile);
};

// The first master's lines as a master program runs them: its own, sent on to the
// workers it takes part in.
void FirstMasterProgram(const std::string& program, const std::string& connect, const MasterLeft& change) {
  MasterProcess first(program);
  RunAll(first, {connect});
  RunAll(first, change.first_master_lines);
  EXPECT_TRUE(first.Quit());
}

// The first master's lines sent to each worker over a connection of the test's own
// that made itself the worker's master.
void FirstMasterByHand(const std::vector<std::unique_ptr<ServerProcess>>& workers, const MasterLeft& change) {
  for (size_t i = 0; i < workers.size(); ++i) {
    std::unique_ptr<net::RemoteClient> client = net::ConnectRemoteClient("127.0.0.1", workers[i]->port, nullptr);
    ASSERT_TRUE(client) << workers[i]->Name();
    std::string weights;
    for (size_t j = 0; j < workers.size(); ++j) weights += " 1";
    std::vector<std::string> lines{"init_worker " + std::to_string(i) + weights};
    lines.insert(lines.end(), change.first_master_lines.begin(), change.first_master_lines.end());
    for (const std::string& line : lines) {
      const std::string reply = client->Request(line, nullptr).text;
      EXPECT_EQ(reply.find("ERROR"), std::string::npos) << workers[i]->Name() << " " << line << ": " << reply;
    }
  }  // each connection closed: the worker's master has left
}

TEST_P(FreshWorkerTest, NextMasterGetsOneProcessFigures) {
  const MasterLeft& change = GetParam();
  const std::string program = RunnablePrograms().front();

  std::vector<Answer> expected;
  {
    std::unique_ptr<MasterProcess> alone = StartMaster(program);
    RunAll(*alone, change.own_lines);
    expected = skarvel::testing::ParseAnswers(SolvedResults(*alone));
  }
  ASSERT_EQ(expected.size(), 1u);

  std::unique_ptr<MasterProcess> next = StartMaster(program);
  RunAll(*next, change.own_lines);
  std::vector<std::unique_ptr<ServerProcess>> workers;
  std::string connect = "connect_to_workers";
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> options{"--cmd", "set_threads 1"};
    options.insert(options.end(), change.worker_options.begin(), change.worker_options.end());
    workers.push_back(skarvel::testing::StartServer(program, options, {}, next->dir().path()));
    ASSERT_TRUE(workers.back());
    connect += " " + workers.back()->Name() + " 1";
  }

  if (change.typed_by_hand)
    FirstMasterByHand(workers, change);
  else
    FirstMasterProgram(program, connect, change);
  if (!change.query.empty()) {
    for (const auto& worker : workers) {
      const std::optional<std::string> reply = skarvel::testing::RunOnServer(worker->port, change.query);
      EXPECT_EQ(reply.value_or("(no reply)"), change.reply) << worker->Name();
    }
  }

  RunAll(*next, {connect});
  const std::string results = SolvedResults(*next);
  EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
  // Both workers are still the master's.
  const std::string ping = next->Run("ping");
  for (const auto& worker : workers)
    EXPECT_NE(ping.find(" " + std::to_string(worker->port) + " "), std::string::npos) << ping;

  skarvel::testing::Spread spread;
  const std::vector<Answer> answers = skarvel::testing::ParseAnswers(results);
  const std::string difference = skarvel::testing::CompareAnswers(expected, answers, spread);
  EXPECT_TRUE(difference.empty()) << difference << "\n-- master:\n" << results;
  EXPECT_LE(Exploitability(answers), Exploitability(expected) + kExploitabilityMargin) << results;
}

INSTANTIATE_TEST_SUITE_P(Settings, FreshWorkerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace skarvel::frontend
