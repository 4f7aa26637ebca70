// Lines that a running solve refuses: the master prints its refusal, and no worker
// gets the line, whether it was typed or came from a script. A worker that ran one
// would drift from the master: a lock or strategy the master does not have, or
// forgotten streets that end the solve.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "frontend/command_table.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::RunnablePrograms;
using skarvel::testing::StartWorker;
using Master = skarvel::testing::MasterProcess;

std::string Repeated(const std::string& word, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += " " + word;
  return text;
}

// Each line would run on a worker, and on the master when no solve runs. The
// variable "edit" names lock_node.
const std::vector<std::string>& RefusedLines() {
  static const std::vector<std::string> lines = {
      "go 5 steps",
      "build_tree",
      "free_tree",
      "cut_line r:0:c:b50",
      "set_compression none",
      "qk7_set_compression fast",
      "load_tree some.file",
      "show_metadata some.file",
      "dump_tree dump.skv",
      "lock_node r:0",
      "unlock_node r:0",
      "set_strategy r:0 0" + Repeated("1", 1326),
      "combo_lock_node r:0" + Repeated("1", 1326),
      "forget rivers",
      "rebuild_forgotten_streets",
      "rebuild_all",
      "solve_all_splits turns",
      "solve_partial r:0",
      "explo_partial r:0",
      "init_worker 0 1",
      "$edit r:0",
  };
  return lines;
}

std::string CommandOf(const std::string& line) {
  const std::string word = line.substr(0, line.find(' '));
  return word == "$edit" ? "lock_node" : word;
}

// The lines of the output that tell how a line ended: its errors and ok lines.
std::string Outcome(const std::string& output) {
  std::istringstream lines(output);
  std::string line, outcome;
  while (std::getline(lines, line))
    if (line.starts_with("ERROR") || line.ends_with(" ok!")) outcome += line + "\n";
  return outcome;
}

class RefusedLinesTest : public ::testing::TestWithParam<std::string> {};

// The table above names every command that a running solve refuses.
TEST(RefusedLines, TableHoldsEveryRefusedCommand) {
  std::set<std::string> tabled;
  for (const std::string& line : RefusedLines()) tabled.insert(CommandOf(line));
  for (const CommandRow& row : CommandTable()) {
    if (row.flags & kRefusedWhileSolving) {
      EXPECT_TRUE(tabled.count(row.name)) << row.name;
    }
  }
}

TEST_P(RefusedLinesTest, ReachNoWorkerTypedOrFromAScript) {
  auto first = StartWorker(GetParam());
  auto second = StartWorker(GetParam());
  ASSERT_TRUE(first && second);
  Master master(GetParam());
  master.Run("set_threads 2");
  EXPECT_EQ(master.Run("connect_to_workers " + first->Name() + " 1 " + second->Name() + " 1"),
            "connect_to_workers ok!\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) master.Run(line);
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  master.Run("set_value edit lock_node");
  std::ofstream(master.dir().File("some.file")) << "QK7:";
  std::ofstream script(master.dir().File("refused.txt"));
  for (const std::string& line : RefusedLines()) script << line << "\n";
  script.close();

  EXPECT_EQ(master.Run("go 100000000 steps"), "SOLVER: started\ngo ok!\n");
  std::string expected_from_script;
  for (const std::string& line : RefusedLines()) {
    const std::string refusal = "ERROR: " + CommandOf(line) + " Can't do that when solver is running\n";
    EXPECT_EQ(Outcome(master.Run(line)), refusal) << line;
    expected_from_script += refusal;
  }
  EXPECT_EQ(Outcome(master.Run("load_script refused.txt")), expected_from_script);
  EXPECT_EQ(master.Output().find("SOLVER: stopped"), std::string::npos) << "the solve ended too early";
  master.Run("stop");
  ASSERT_TRUE(master.Await("SOLVER: stopped (requested)\n"));
  master.Run("wait_for_solver");

  for (const auto* worker : {first.get(), second.get()}) {
    const std::string all = worker->Log();
    const size_t solve = all.find("> go 100000000 steps\n");
    ASSERT_NE(solve, std::string::npos) << all;
    const std::string log = all.substr(solve);  // what the worker got while the master solved
    for (const std::string& line : RefusedLines()) EXPECT_EQ(log.find("> " + line + "\n"), std::string::npos) << line;
  }
  // Master and workers are still in step: nothing is locked or forgotten, and the
  // solve goes on with the workers.
  const std::string node = master.Run("show_node r:0");
  EXPECT_NE(node.find("flags: \n"), std::string::npos) << node;
  const std::string solved = master.Run("go 2 steps block");
  EXPECT_NE(solved.find("SOLVER: stopped (required number of steps done)\ngo ok!\n"), std::string::npos) << solved;
  EXPECT_EQ(Outcome(master.Run("calc_results")), "") << master.Output();
}

INSTANTIATE_TEST_SUITE_P(Programs, RefusedLinesTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::frontend
