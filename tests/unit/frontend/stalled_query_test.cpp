// A strategy query of a subgame on a worker while workers are stopped (SIGSTOP): the
// query line gives up every silent worker together, within about one silence limit
// of asking, tells each loss itself and re-deals the workers that remain; the next
// line is neither blamed nor kept waiting. The master runs in this process with a
// short silence limit; the workers are real programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/distributed/subgame_registry.h"
#include "engine/game_tree.h"
#include "frontend/node_path.h"
#include "unit/frontend/master_fixture.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using skarvel::testing::ServerProcess;

constexpr milliseconds kSilenceLimit{3000};
// The query line waits one limit on its silent workers; the master's own work and a
// loaded machine get half a limit more. A line that waited on them in turn would take
// two limits or more.
constexpr milliseconds kQueryWithin = kSilenceLimit * 3 / 2;
// A line after it waits on no worker at all.
constexpr milliseconds kNextLineWithin = kSilenceLimit / 2;

// A turn node of the small flop spot: its subgame lies on a worker.
constexpr const char* kPath = "r:0:c:c:Qh";

struct StopCase {
  const char* name;
  bool stop_owner;  // the worker that owns the subgame the query reads
  bool stop_other;
};
void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class StalledQueryTest : public MasterTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  void SetUp() override {
    MasterTest::SetUp();
    SetWorkerSilenceLimit(kSilenceLimit);
  }
  void TearDown() override {
    for (const std::unique_ptr<ServerProcess>& worker : workers_)
      if (worker) ::kill(worker->process.pid(), SIGCONT);
    MasterTest::TearDown();
  }

  // Two workers connected, the small flop spot built and solved a few steps.
  bool StartSolved() {
    const std::string program = skarvel::testing::RunnablePrograms().front();
    for (int i = 0; i < 2; ++i) workers_.push_back(skarvel::testing::StartServer(program, {"--cmd", "set_threads 1"}));
    if (!workers_[0] || !workers_[1]) return false;
    EXPECT_EQ(Console("connect_to_workers " + workers_[0]->Name() + " 1 " + workers_[1]->Name() + " 1"),
              "connect_to_workers ok!\n");
    BuildAndSolve();
    return !::testing::Test::HasFailure();
  }

  static void BuildAndSolve() {
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) {
      const std::string output = Console(line);
      EXPECT_EQ(output.find("ERROR"), std::string::npos) << line.substr(0, 30) << ": " << output;
    }
    EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
    const std::string go = Console("go 4 steps block");
    EXPECT_NE(go.find("go ok!"), std::string::npos) << go;
  }

  // The index of the worker that owns the query's subgame; -1 when none does.
  static int32_t Owner() {
    const NodeRef ref = ParseNodePath(kPath);
    return engine::FindSubgameWorker(*engine::game_tree, GameNodeIndex(*ref.node), ref.turn_card, -1);
  }

  void Stop(size_t index) { ASSERT_EQ(::kill(workers_[index]->process.pid(), SIGSTOP), 0); }

  std::string GivenUp(size_t index) const {
    return "ERROR: show_strategy_pp worker " + workers_[index]->Name() + " does not answer\n";
  }

  // The console line's output and how long it took.
  static std::pair<std::string, milliseconds> TimedConsole(const std::string& line) {
    const Clock::time_point start = Clock::now();
    std::string output = Console(line);
    return {std::move(output), std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
  }

  std::vector<std::unique_ptr<ServerProcess>> workers_;
};

TEST_P(StalledQueryTest, QueryLineGivesUpEverySilentWorkerItself) {
  const StopCase stop = GetParam();
  ASSERT_TRUE(StartSolved());
  const int32_t owner = Owner();
  ASSERT_GE(owner, 0) << kPath << " lies on no worker";
  const size_t other = 1 - static_cast<size_t>(owner);
  const std::string answer = Console(std::string("show_strategy_pp ") + kPath);
  ASSERT_EQ(answer.find("ERROR"), std::string::npos) << answer;

  if (stop.stop_owner) Stop(static_cast<size_t>(owner));
  if (stop.stop_other) Stop(other);
  const auto [output, took] = TimedConsole(std::string("show_strategy_pp ") + kPath);
  // Each loss told once, by this line: the query's own error first, then the losses
  // its asking found.
  std::string expected = stop.stop_owner ? GivenUp(static_cast<size_t>(owner)) : answer;
  if (stop.stop_other) expected += GivenUp(other);
  EXPECT_EQ(output, expected);
  EXPECT_GE(took, kSilenceLimit);
  EXPECT_LT(took, kQueryWithin) << "the silent workers were given up in turn";
  const size_t remaining = 2 - (stop.stop_owner ? 1 : 0) - (stop.stop_other ? 1 : 0);
  EXPECT_EQ(Workers().size(), remaining);

  const auto [next, next_took] = TimedConsole("set_threads 2");
  EXPECT_EQ(next, "set_threads ok!\n");
  EXPECT_LT(next_took, kNextLineWithin) << "the next line waited on a worker";

  // The workers that remain were re-dealt by the query line: a tree built now is
  // solved with them, and the query answers.
  BuildAndSolve();
  const std::string again = Console(std::string("show_strategy_pp ") + kPath);
  EXPECT_EQ(again.find("ERROR"), std::string::npos) << again;
  EXPECT_EQ(Workers().size(), remaining);
}

INSTANTIATE_TEST_SUITE_P(Stops, StalledQueryTest,
                         ::testing::Values(StopCase{"Both", true, true}, StopCase{"Owner", true, false},
                                           StopCase{"Other", false, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skarvel::frontend
