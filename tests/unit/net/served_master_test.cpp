// A master in server mode, its client a connection of the test's own for each line
// (the master keeps its workers and tree from one client to the next). Its client's
// lines run on the master alone, yet each tells and drops the workers that its own
// queries lost, as a console line does; and where the workers lack what such lines
// made, the errors say that those lines reach the workers only from a script.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::net {
namespace {

using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;

// A node after the turn card: the master asks the worker that holds its subgame.
constexpr const char* kWorkerQuery = "show_strategy_pp r:0:c:c:Qh";
constexpr const char* kScript = "spot.txt";

class ServedMasterTest : public ::testing::TestWithParam<std::string> {
 protected:
  void TearDown() override {
    for (const std::unique_ptr<ServerProcess>& worker : workers_)
      if (worker && worker->process.pid() > 0) ::kill(worker->process.pid(), SIGCONT);
  }

  // Workers and a master in server mode, all outliving their clients; false when one
  // did not start.
  bool Start(int workers) {
    for (int i = 0; i < workers; ++i) {
      workers_.push_back(skarvel::testing::StartServer(GetParam(), {"--cmd", "set_threads 1"}));
      if (!workers_.back()) return false;
    }
    master_ = skarvel::testing::StartServer(GetParam(), {"--cmd", "set_threads 2"});
    return master_ != nullptr;
  }

  // The line from a client of the master: its reply (empty when none came).
  std::string Client(const std::string& line) const {
    const std::optional<std::string> reply = skarvel::testing::RunOnServer(master_->port, line);
    EXPECT_TRUE(reply) << line.substr(0, 40) << ": no reply";
    return reply.value_or("");
  }

  // The lines written as a script in the master's directory.
  void WriteScript(const std::vector<std::string>& lines) const {
    std::ofstream script(master_->dir.File(kScript));
    for (const std::string& line : lines) script << line << "\n";
  }

  // connect_to_workers with every worker at weight 1.
  std::string ConnectLine() const {
    std::string line = "connect_to_workers";
    for (const std::unique_ptr<ServerProcess>& worker : workers_) line += " " + worker->Name() + " 1";
    return line;
  }

  // The small flop spot's lines, its tree built.
  static std::vector<std::string> SpotAndBuild() {
    std::vector<std::string> lines = skarvel::testing::SmallFlopSpot();
    lines.push_back("build_tree");
    return lines;
  }

  std::vector<std::unique_ptr<ServerProcess>> workers_;
  std::unique_ptr<ServerProcess> master_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Two of three workers stopped: the query gives them up together and its reply tells
// each loss once; the next line prints its own output alone.
TEST_P(ServedMasterTest, QueryOfAClientTellsEveryWorkerItLost) {
  ASSERT_TRUE(Start(3));
  std::vector<std::string> script = {ConnectLine()};
  for (const std::string& line : SpotAndBuild()) script.push_back(line);
  script.push_back("go 4 steps block");
  WriteScript(script);
  Client(std::string("load_script ") + kScript);
  const std::string answer = Client(kWorkerQuery);
  ASSERT_NE(answer.find("AsAc:"), std::string::npos) << answer;
  ASSERT_EQ(answer.find("ERROR"), std::string::npos) << answer;

  for (size_t stopped = 0; stopped < 2; ++stopped) {
    ASSERT_EQ(::kill(workers_[stopped]->process.pid(), SIGSTOP), 0);
    ASSERT_TRUE(skarvel::testing::AwaitStopped(workers_[stopped]->process.pid(), skarvel::testing::kStartMilliseconds));
  }
  const std::string query = Client(kWorkerQuery);
  for (size_t stopped = 0; stopped < 2; ++stopped)
    EXPECT_EQ(Count(query, "ERROR: show_strategy_pp worker " + workers_[stopped]->Name() + " does not answer\n"), 1u)
        << query;
  EXPECT_EQ(Client("echo next"), "next\n");
}

// A client builds the tree itself: the workers never get the lines. The errors it meets
// say where such lines must come from, and the script does what they say.
TEST_P(ServedMasterTest, ClientIsToldItsLinesReachTheWorkersOnlyFromAScript) {
  ASSERT_TRUE(Start(1));
  const std::string advice = "; a client's lines reach the workers only from a script (load_script)\n";
  for (const std::string& line : SpotAndBuild()) EXPECT_EQ(Client(line).find("ERROR"), std::string::npos) << line;
  EXPECT_EQ(Client(ConnectLine()), "connect_to_workers ok!\n");
  EXPECT_EQ(Client("go 2 steps block"),
            "ERROR: go tree built before connect_to_workers: set the spot again, then build it again" + advice);

  for (const std::string& line : SpotAndBuild()) EXPECT_EQ(Client(line).find("ERROR"), std::string::npos) << line;
  const std::string failed = Client("go 2 steps block");
  EXPECT_NE(failed.find("ERROR: go worker " + workers_[0]->Name() +
                        " failed: traverse_subgames no tree built since init_worker" + advice),
            std::string::npos)
      << failed;
  EXPECT_EQ(Client("go 2 steps block"),
            "ERROR: go tree built or loaded before a worker was lost: build or load it again" + advice);

  WriteScript(SpotAndBuild());
  EXPECT_EQ(Client(ConnectLine()), "connect_to_workers ok!\n");
  Client(std::string("load_script ") + kScript);
  const std::string solved = Client("go 2 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
  const std::string answer = Client(kWorkerQuery);
  EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
}

// A plain client makes the server a master of two workers, then leaves, and the
// workers end one after the other. What the plain session lost is its own: a visitor
// that would make the server its worker is refused as a master's worker would be,
// without being told of those losses; the plain session's next line tells each of
// them, and only then is the server no master and a master's init_worker accepted.
// Every init_worker reply says exactly whether it was.
TEST_P(ServedMasterTest, APlainSessionsLossesAreToldToItAloneAndNeverToAVisitor) {
  ASSERT_TRUE(Start(2));
  EXPECT_EQ(Client(ConnectLine()), "connect_to_workers ok!\n");
  std::vector<std::string> script = SpotAndBuild();
  script.push_back("go 4 steps block");
  WriteScript(script);
  Client(std::string("load_script ") + kScript);
  ASSERT_NE(Client("calc_results").find("EV OOP: "), std::string::npos);
  const std::string refused = "ERROR: init_worker a master can't be a worker\n";
  // Ends a worker, and waits until the master has seen its connection end.
  const auto end_worker = [&](ServerProcess& worker) {
    ASSERT_TRUE(skarvel::testing::AwaitReceivesFrom(master_->process.pid(), worker.port, true,
                                                    skarvel::testing::kStartMilliseconds));
    worker.process.Kill();
    ASSERT_TRUE(skarvel::testing::AwaitReceivesFrom(master_->process.pid(), worker.port, false,
                                                    skarvel::testing::kStartMilliseconds));
  };

  end_worker(*workers_[1]);
  EXPECT_EQ(Client("init_worker 0 1"), refused);
  const std::string go = Client("go 2 steps block");
  EXPECT_NE(go.find("ERROR: go worker " + workers_[1]->Name() + " disconnected\n"), std::string::npos) << go;
  EXPECT_NE(go.find("ERROR: go tree built or loaded before a worker was lost"), std::string::npos) << go;

  end_worker(*workers_[0]);
  skarvel::testing::MasterProcess visitor(GetParam());
  EXPECT_EQ(visitor.Run("connect_to_workers " + master_->Name() + " 1"),
            "ERROR: connect_to_workers worker " + master_->Name() + " refused init_worker: a master can't be a worker\n");
  EXPECT_EQ(master_->Log().find("init_worker ok!"), std::string::npos) << master_->Log();
  EXPECT_EQ(Client("echo next"), "ERROR: echo worker " + workers_[0]->Name() + " disconnected\nnext\n");
  EXPECT_EQ(visitor.Run("connect_to_workers " + master_->Name() + " 1"), "connect_to_workers ok!\n");
}

// One program: the loop under test is the same in both builds, and a lost worker is
// waited for a whole silence limit.
std::vector<std::string> FirstProgram() {
  std::vector<std::string> programs = RunnablePrograms();
  programs.resize(std::min<size_t>(programs.size(), 1));
  return programs;
}

INSTANTIATE_TEST_SUITE_P(Programs, ServedMasterTest, ::testing::ValuesIn(FirstProgram()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::net
