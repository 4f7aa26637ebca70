// A master program with worker programs: every line runs on the master first, typed
// on its console or read from a script, and only a line that ran there without an
// error reaches the workers. So a line that fails on the master alone runs on no
// worker, and typed and scripted lines come to the same thing. Also what connect and
// a tree built before connect_to_workers tell the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/text_utils.h"
#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::Now;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartWorker;
using Master = skarvel::testing::MasterProcess;

constexpr const char* kBuiltBeforeConnect =
    "ERROR: go tree built before connect_to_workers: set the spot again, then build it again\n";

// A master with two workers, each in a directory of its own.
struct Cluster {
  std::unique_ptr<ServerProcess> workers[2];
  std::unique_ptr<Master> master;

  std::string ConnectLine() const {
    return "connect_to_workers " + workers[0]->Name() + " 1 " + workers[1]->Name() + " 1";
  }
};

// Starts the workers and the master; connects them unless told not to.
bool Start(Cluster& cluster, const std::string& program, bool connect = true) {
  for (auto& worker : cluster.workers) {
    worker = StartWorker(program);
    if (!worker) return false;
  }
  cluster.master = std::make_unique<Master>(program);
  return !connect || cluster.master->Run(cluster.ConnectLine()) == "connect_to_workers ok!\n";
}

// The lines a worker got from its master, in order, as its log shows them.
std::vector<std::string> LinesReceived(const ServerProcess& worker) {
  std::vector<std::string> lines;
  std::istringstream log(worker.Log());
  for (std::string line; std::getline(log, line);)
    if (line.starts_with("> ")) lines.push_back(line.substr(2));
  return lines;
}

// What a worker keeps in its directory besides its log.
std::vector<std::string> FilesBesideTheLog(const ServerProcess& worker) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(worker.dir.path()))
    if (entry.path().filename() != "log") names.push_back(entry.path().filename().string());
  return names;
}

// The results of the solve so far, every digit that calc_results keeps.
constexpr const char* kFiguresLine = "echo figures $solver_ev_oop $solver_ev_ip $solver_exploitability $solver_iterations";

std::vector<std::string> FigureLines(const std::string& output) {
  std::vector<std::string> figures;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("figures ")) figures.push_back(line);
  return figures;
}

size_t ErrorLineCount(const std::string& output) {
  size_t count = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) count += line.starts_with("ERROR");
  return count;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream file(path);
  for (const std::string& line : lines) file << line << "\n";
}

// Master and worker programs; this process only writes a tree file for them.
class LineOrderTest : public TreeFileTest, public ::testing::WithParamInterface<std::string> {};

// A line that fails on the master is one error line, typed or read from a script, and
// reaches no worker: no line, and no file of a load_tree.
TEST_P(LineOrderTest, ALineThatFailsOnTheMasterRunsOnNoWorker) {
  Cluster cluster;
  ASSERT_TRUE(Start(cluster, GetParam()));
  Master& master = *cluster.master;
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) EXPECT_EQ(master.Run(line).find("ERROR"), std::string::npos);
  const std::vector<std::string> received[2] = {LinesReceived(*cluster.workers[0]), LinesReceived(*cluster.workers[1])};

  // A file that begins as a tree file does, and is none.
  std::ofstream(master.dir().File("broken.tree"), std::ios::binary)
      << std::string("QK7:\x0c\0\0\0", 8) << std::string(10000, 'x');
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"set_pot 0 0 x", "ERROR: Invalid value\n"},  // a typo
      {"set_pot 0 0 7.9", "ERROR: Invalid value\n"},
      {"add_line 0 2.5 2.5", "ERROR: Invalid value\n"},
      {"set_board Td 9d", "ERROR: set_board incorrect or missing argument\n"},
      {"load_tree missing.tree", "ERROR: load_tree can't open file (errno 2)\n"},
      {"load_tree broken.tree", "ERROR: load_tree unsupported data format, update to latest version\n"},
  };
  std::vector<std::string> script;
  std::string outputs;
  for (const Case& c : cases) {
    EXPECT_EQ(master.Run(c.line), c.output) << c.line;
    script.push_back(c.line);
    outputs += c.output;
  }
  WriteLines(master.dir().File("failing.txt"), script);
  EXPECT_EQ(master.Run("load_script failing.txt"), outputs);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(LinesReceived(*cluster.workers[i]), received[i]) << cluster.workers[i]->Log();
    EXPECT_EQ(FilesBesideTheLog(*cluster.workers[i]), std::vector<std::string>());
  }
  // The failed lines changed nothing on either side: the spot solves on both workers.
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  const std::string solved = master.Run("go 2 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
}

// The same lines, typed on one master and read from a script on another, each with
// two workers: the workers get the same lines, and the solves the same figures. The
// lines start a solve that runs on while the workers get its go, load a tree file that
// goes to the workers, and fail on the master once.
TEST_P(LineOrderTest, TypedAndScriptedLinesComeToTheSame) {
  // A tree file of the spot solved a little, made here alone.
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) Run(TokenizeLine(line));
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  Solve(3);
  const std::string file = WriteFile({});

  std::vector<std::string> lines = skarvel::testing::SmallFlopSpot();
  lines.insert(lines.end(), {"set_pot 0 0 x", "build_tree", "go 4 steps", "wait_for_solver", "calc_results",
                             kFiguresLine, "load_tree solved.tree", "go 3 steps block", "calc_results", kFiguresLine});
  Cluster typed, scripted;
  ASSERT_TRUE(Start(typed, GetParam()));
  ASSERT_TRUE(Start(scripted, GetParam()));
  for (const Cluster* cluster : {&typed, &scripted})
    std::filesystem::copy_file(file, cluster->master->dir().File("solved.tree"));

  std::string typed_output;
  for (const std::string& line : lines) typed_output += typed.master->Run(line);
  WriteLines(scripted.master->dir().File("lines.txt"), lines);
  const std::string scripted_output = scripted.master->Run("load_script lines.txt");

  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> got = LinesReceived(*typed.workers[i]);
    EXPECT_EQ(got, LinesReceived(*scripted.workers[i]));
    EXPECT_EQ(std::count(got.begin(), got.end(), "go 4 steps"), 1) << typed.workers[i]->Log();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& line) { return line.starts_with("load_tree "); }), 1)
        << typed.workers[i]->Log();
  }
  const std::vector<std::string> figures = FigureLines(typed_output);
  EXPECT_EQ(figures.size(), 2u) << typed_output;
  EXPECT_EQ(figures, FigureLines(scripted_output)) << typed_output << "\n" << scripted_output;
  // The typo is the only error, told once.
  EXPECT_EQ(ErrorLineCount(typed_output), 1u) << typed_output;
  EXPECT_EQ(ErrorLineCount(scripted_output), 1u) << scripted_output;
}

// connect connects nothing: it says so, naming connect_to_workers, and no connection
// reaches the worker.
TEST_P(LineOrderTest, ConnectNamesConnectToWorkers) {
  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  Master master(GetParam());
  EXPECT_EQ(master.Run("connect " + worker->Name() + " 1"),
            "ERROR: connect connects no workers: use connect_to_workers\n");
  EXPECT_EQ(master.Run("connect_to_workers " + worker->Name() + " 1"), "connect_to_workers ok!\n");
  const std::string log = worker->Log();
  EXPECT_EQ(log.find(" connected\n"), log.rfind(" connected\n")) << log;
}

// A tree built before connect_to_workers was never sent to the workers, nor its spot:
// go says to set the spot again, also after a worker is lost, and doing so gives what
// a master that connected first computes. The tree itself, built alone, holds all its
// values: its results are its own.
TEST_P(LineOrderTest, ATreeBuiltBeforeConnectingAsksForTheSpotAgain) {
  Cluster cluster;
  ASSERT_TRUE(Start(cluster, GetParam(), false));
  Master& master = *cluster.master;
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) master.Run(line);
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  EXPECT_EQ(master.Run(cluster.ConnectLine()), "connect_to_workers ok!\n");
  EXPECT_EQ(master.Run("go 2 steps block"), kBuiltBeforeConnect);
  const std::string own = master.Run("calc_results");
  EXPECT_EQ(own.find("ERROR"), std::string::npos) << own;
  EXPECT_NE(own.find("Exploitable for: "), std::string::npos) << own;

  // The worker that remains after a loss never got the spot either.
  cluster.workers[1]->process.Kill();
  const std::string lost = "worker " + cluster.workers[1]->Name() + " disconnected";
  bool told = false;
  for (const int64_t deadline = Now() + skarvel::testing::kReplyMilliseconds; !told && Now() < deadline;)
    told = master.Run("is_ready").find(lost) != std::string::npos;
  ASSERT_TRUE(told);
  EXPECT_EQ(master.Run("go 2 steps block"), kBuiltBeforeConnect);

  for (const std::string& line : skarvel::testing::SmallFlopSpot()) EXPECT_EQ(master.Run(line).find("ERROR"), std::string::npos);
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  const std::string solved = master.Run("go 3 steps block");
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
  master.Run("calc_results");
  const std::vector<std::string> figures = FigureLines(master.Run(kFiguresLine));

  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  Master fresh(GetParam());
  EXPECT_EQ(fresh.Run("connect_to_workers " + worker->Name() + " 1"), "connect_to_workers ok!\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) fresh.Run(line);
  EXPECT_EQ(fresh.Run("build_tree"), "build_tree ok!\n");
  fresh.Run("go 3 steps block");
  fresh.Run("calc_results");
  EXPECT_EQ(figures, FigureLines(fresh.Run(kFiguresLine)));
  EXPECT_EQ(figures.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Programs, LineOrderTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::frontend
