// Ways to put one worker out of step with its master, each caught before a number of
// that worker is used: the worker is named in an error line and dropped, the tree
// dealt to both must be built again, and the worker that is left solves on.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frontend/text_utils.h"
#include "frontend/workers.h"
#include "unit/frontend/master_fixture.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartServer;

// Sends a line to the second of the master's workers alone.
void OnSecondWorker(const std::string& line) { SendToWorker(1, line); }

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

struct Drift {
  const char* what;
  // Puts the second worker out of step; the lines typed on the master that show it.
  std::function<std::vector<std::string>()> make;
  const char* error;  // in the master's output, after the second worker's name
};

// A master with two workers and the small spot set on all three.
class TwoWorkerTest : public MasterTest {
 protected:
  void SetUp() override {
    MasterTest::SetUp();
    for (auto& worker : workers_) {
      worker = StartServer(RunnablePrograms().front(), {"--cmd", "set_threads 1"});
      ASSERT_TRUE(worker);
    }
    EXPECT_EQ(Run(TokenizeLine("connect_to_workers " + workers_[0]->Name() + " 1 " + workers_[1]->Name() + " 1")),
              "connect_to_workers ok!\n");
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) {
      const std::string output = Console(line);
      EXPECT_EQ(output.find("ERROR"), std::string::npos) << line.substr(0, 30) << ": " << output;
    }
  }

  std::unique_ptr<ServerProcess> workers_[2];
};

class OutOfStepTest : public TwoWorkerTest, public ::testing::WithParamInterface<Drift> {};

const Drift kDrifts[] = {
    {"another tree built on the worker alone",
     [] {
       OnSecondWorker("set_pot 0 0 80");
       OnSecondWorker("build_tree");
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (tree differs)"},
    {"a tree built alone under another hand ranking, the ranking set back",
     [] {
       OnSecondWorker("set_hand_type_order straightflush quads flush fullhouse straight trips twopair pair highcard");
       OnSecondWorker("build_tree");
       OnSecondWorker("set_hand_type_order straightflush quads fullhouse flush straight trips twopair pair highcard");
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (tree differs)"},
    {"its storage level changed alone",
     [] {
       OnSecondWorker("set_compression medium");
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (storage differs)"},
    {"a tree built with river strategies on the worker alone, the setting set back",
     [] {
       RunAndForward(TokenizeLine("enable_river_strategy 0"));
       OnSecondWorker("enable_river_strategy 1");
       // The build reaches both workers; only the second keeps river strategy sums.
       RunAndForward(TokenizeLine("build_tree"));
       RunAndForward(TokenizeLine("enable_river_strategy 0"));
       TakeOutput();
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (storage differs)"},
    {"an ev boost set on the worker alone",
     [] {
       OnSecondWorker("set_ev_boost r:0 0.5");
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (edits differs)"},
    {"a lock set on the worker alone, seen by a query",
     [] {
       OnSecondWorker("lock_node r:0:c:c:Qh");
       return std::vector<std::string>{"show_probs r:0:c:c:Qh", "show_probs r:0:c:c:Kh", "show_probs r:0:c:c:Ah"};
     },
     "holds another spot than its master (edits differs)"},
    {"a rake set on the worker alone",
     [] {
       OnSecondWorker("set_rake 0.05 1");
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (settings differs)"},
    {"its tree built anew alone after the solve began",
     [] {
       OnSecondWorker("build_tree");
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (solve differs)"},
    {"its turns re-solved alone, the iteration count unchanged",
     [] {
       OnSecondWorker("solve_all_splits turns");
       return std::vector<std::string>{"go 2 steps block"};
     },
     "holds another spot than its master (solve differs)"},
    {"a build that fails on the worker alone",
     [] {
       OnSecondWorker("clear_lines");
       return std::vector<std::string>{"build_tree"};
     },
     "is out of step (it failed the line)"},
    {"a line that fails on the worker alone",
     [] {
       // The worker's low card takes a five out of its deck.
       OnSecondWorker("set_low_card 6");
       return std::vector<std::string>{"set_board Td 9d 5h"};
     },
     "is out of step (it failed the line)"},
};

// Built and solved a little, then put out of step: the master's error names the
// worker, drops it, and the tree must be built again.
TEST_P(OutOfStepTest, IsCaughtAndTheWorkerDropped) {
  const Drift& drift = GetParam();
  ASSERT_EQ(Console("build_tree"), "build_tree ok!\n");
  ASSERT_NE(Console("go 2 steps block").find("go ok!"), std::string::npos);
  const std::string second = workers_[1]->Name();
  std::string shown;
  for (const std::string& line : drift.make()) shown += Console(line);
  EXPECT_NE(shown.find("worker " + second), std::string::npos) << shown;
  EXPECT_NE(shown.find(drift.error), std::string::npos) << shown;
  // No figure of the worker was used: the solve or the query failed.
  EXPECT_EQ(shown.find("go ok!"), std::string::npos) << shown;

  // Dropped by the next line at the latest; the tree dealt to both is stale.
  const std::string stale = Console("go 2 steps block");
  EXPECT_NE(stale.find("before a worker was lost: build or load it again"), std::string::npos) << stale;
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_EQ(Workers()[0].host + ":" + std::to_string(Workers()[0].port), workers_[0]->Name());
  EXPECT_NE(Console("set_board Td 9d 6h").find("set_board ok!"), std::string::npos);
  EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
  const std::string solved = Console("go 2 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
}

INSTANTIATE_TEST_SUITE_P(Drifts, OutOfStepTest, ::testing::ValuesIn(kDrifts), [](const auto& info) {
  return "Drift" + std::to_string(info.index);
});

// A line that ran here and failed on a worker: the master's own output, then the
// worker's error line, then the worker dropped, and only then the line's end string,
// read from a script or typed.
TEST_F(TwoWorkerTest, WorkerErrorsComeBeforeTheEndString) {
  EXPECT_EQ(Console("set_end_string DONE"), "set_end_string ok!\nDONE\n");
  const skarvel::testing::TempDir dir;
  std::ofstream(dir.File("board.txt")) << "set_board Td 9d 5h\n";
  const std::string line = "set_board Td 9d 5h";
  for (size_t worker : {size_t{1}, size_t{0}}) {
    const std::string name = workers_[worker]->Name();
    SCOPED_TRACE(name);
    // The worker's low card takes a five out of its deck.
    SendToWorker(worker, "set_low_card 6");
    std::string output;
    if (worker == 1) {
      ::testing::internal::CaptureStdout();  // a script writes each line's output as it ends
      output = Console("load_script " + dir.File("board.txt"));
      output = ::testing::internal::GetCapturedStdout() + output;
      ASSERT_TRUE(output.ends_with("DONE\nDONE\n")) << output;  // the script line's, then load_script's
      output.resize(output.size() - 5);
    } else {
      output = Console(line);
    }
    const std::vector<std::string> lines = OutputLines(output);
    ASSERT_EQ(lines.size(), 4u) << output;
    EXPECT_EQ(lines[0], "set_board ok!");
    EXPECT_TRUE(lines[1].starts_with("worker " + name + ": ERROR: set_board ")) << lines[1];
    EXPECT_EQ(lines[2], "ERROR: set_board worker " + name + " is out of step (it failed the line)");
    EXPECT_EQ(lines[3], "DONE");
  }
  EXPECT_TRUE(Workers().empty());
}

// Every worker that fails one pass is told by the line whose solve the pass was, once
// each, and dropped by it: the next line prints only its own output.
TEST_F(TwoWorkerTest, EveryWorkerAPassLostIsToldByItsLine) {
  ASSERT_EQ(Console("build_tree"), "build_tree ok!\n");
  for (size_t worker : {size_t{0}, size_t{1}}) SendToWorker(worker, "set_rake 0.05 1");
  const std::string go = Console("go 2 steps block");
  for (const auto& worker : workers_) {
    const std::string name = worker->Name();
    size_t told = 0;
    for (size_t at = go.find(name); at != std::string::npos; at = go.find(name, at + 1)) ++told;
    EXPECT_EQ(told, 1u) << name << ": " << go;
  }
  EXPECT_TRUE(Workers().empty()) << go;
  EXPECT_EQ(Console("echo next"), "next\n");
}

}  // namespace
}  // namespace skarvel::frontend
