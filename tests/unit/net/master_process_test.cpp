// A master program on standard input with worker programs: which lines reach the
// workers, what their errors look like on the master, and a worker lost while the
// master solves (a stalled one: stalled_worker_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "net/sha1_digest.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::net {
namespace {

using skarvel::testing::ChildProcess;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartServer;
using skarvel::testing::StartWorker;
using skarvel::testing::TempDir;
using Master = skarvel::testing::MasterProcess;

// A master's refusal of a tree dealt to other workers than its own.
constexpr const char* kStaleTree =
    "the tree was built for other workers: build it again (after connect_to_workers, set the spot again first)";

std::string Connect(const std::vector<const ServerProcess*>& workers) {
  std::string line = "connect_to_workers";
  for (const ServerProcess* worker : workers) line += " " + worker->Name() + " 1";
  return line;
}

class MasterProcessTest : public ::testing::TestWithParam<std::string> {};

// The small flop spot's tree, built.
void BuildSmallSpot(Master& master) {
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) master.Run(line);
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
}

// The small flop spot, with a solve running that outlasts any test.
void StartLongSolve(Master& master) {
  BuildSmallSpot(master);
  EXPECT_EQ(master.Run("go 100000000 steps"), "SOLVER: started\ngo ok!\n");
}

std::string Results(Master& master);

TEST_P(MasterProcessTest, ForwardsTheLinesWorkersNeedAndPrintsTheirErrors) {
  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  Master master(GetParam());
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  // ping times each worker alone, then all of them at once.
  const std::string ping = master.Run("ping");
  EXPECT_TRUE(std::regex_match(ping, std::regex("id   host                 port     time \\(avg of 10\\)\n"
                                                "0    127\\.0\\.0\\.1            [0-9]+ +[0-9]+\\.[0-9]ms\n"
                                                "\\*    multicast            \\*        [0-9]+\\.[0-9]ms\nEND\n")))
      << ping;
  master.Run("# typed comments stay here");
  master.Run("calc_results");  // stays local
  // A script's lines go after they ran here, its comment lines and load_script not.
  std::ofstream(master.dir().File("lines.txt")) << "# script comment\nset_pot 0 0 90\n";
  EXPECT_EQ(master.Run("load_script lines.txt"), "set_pot ok!\n");
  // The master's requests to its workers are its own to send: typed, they stay here.
  EXPECT_EQ(master.Run("traverse_subgames 0 0"), "ERROR: traverse_subgames this process is no worker\n");
  EXPECT_EQ(master.Run("init_worker 0 1"), "ERROR: init_worker a master can't be a worker\n");
  StartLongSolve(master);
  // Refused by the master while it solves: never sent on.
  EXPECT_EQ(master.Run("build_tree"), "ERROR: build_tree Can't do that when solver is running\n");
  EXPECT_EQ(master.Run(Connect({worker.get()})),
            "ERROR: connect_to_workers Can't do that when solver is running\n");
  master.Run("stop");
  ASSERT_TRUE(master.Await("SOLVER: stopped (requested)\n"));
  master.Run("wait_for_solver");

  // A load_tree line that fails here goes to no worker, nor its file (here one that
  // begins as a tree file does, and is none).
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 29 + 3);
  content.replace(0, 8, std::string("QK7:\x0c\0\0\0", 8));
  std::ofstream(master.dir().File("spot.tree"), std::ios::binary) << content;
  EXPECT_EQ(master.Run("load_tree spot.tree"), "ERROR: load_tree unsupported data format, update to latest version\n");
  EXPECT_FALSE(std::filesystem::exists(worker->dir.File("skarvel_temp")));
  // A file that is no tree file at all is not sent.
  std::ofstream(master.dir().File("notes.txt")) << "no tree\n";
  EXPECT_EQ(master.Run("load_tree notes.txt"), "ERROR: load_tree invalid file\n");

  const std::string log = worker->Log();
  EXPECT_EQ(log.find("> # typed comments"), std::string::npos);
  EXPECT_EQ(log.find("> calc_results"), std::string::npos);
  EXPECT_NE(log.find("> set_pot 0 0 90\n"), std::string::npos);
  EXPECT_EQ(log.find("> # script comment"), std::string::npos);
  EXPECT_EQ(log.find("> load_script"), std::string::npos);
  EXPECT_EQ(log.find("> traverse_subgames"), std::string::npos);
  EXPECT_EQ(log.find("> init_worker 0 1\n"), std::string::npos);
  EXPECT_EQ(log.find("> build_tree\n"), log.rfind("> build_tree\n")) << log;
  EXPECT_EQ(log.find("> load_tree"), std::string::npos);
}

// The workers get the lines the master runs, judged on the command as the master
// reads it: flow control (labels, if_match) is the master's own, so lines it skips
// go to no worker and a worker's skip never swallows the solve's requests; a command
// named by a variable is sent on, or kept, as the command itself.
TEST_P(MasterProcessTest, WorkersGetTheLinesTheMasterRuns) {
  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  Master master(GetParam());
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  StartLongSolve(master);
  master.Run("sleep 10");  // a pause stays here while the solve needs the workers
  master.Run("enable_ui_notifications 1");  // a line after each step of the solve
  master.Type("if_match abc xyz");  // Run's marker line would be skipped too
  master.Type("set_pot 0 0 71");     // skipped, so neither refused nor sent
  // Passes go on meanwhile: two steps end after those lines ran, the second of which
  // began after them.
  ASSERT_TRUE(master.AwaitLinesRun()) << master.Output();
  for (int step = 0; step < 2; ++step) ASSERT_TRUE(master.Await("#iterations ")) << master.Output();
  master.Type("end_if");
  master.Run("enable_ui_notifications 0");
  master.Run("stop");
  ASSERT_TRUE(master.Await("SOLVER: stopped (requested)\n")) << master.Output();
  master.Run("wait_for_solver");

  std::ofstream(master.dir().File("done")) << "";
  std::ofstream(master.dir().File("sub.txt")) << "set_pot 0 0 74\n";
  std::ofstream(master.dir().File("flow.txt")) << "skip_if_done done L\nset_pot 0 0 72\nLABEL: L\n"
                                                  "set_pot 0 0 73\n";
  EXPECT_EQ(master.Run("load_script flow.txt"), "skip_if_done ok!\nset_pot ok!\n");
  master.Run("set_value run load_script");
  EXPECT_EQ(master.Run("$run sub.txt"), "set_pot ok!\n");
  // A variable only the master has (calc_results sets it here) reaches the workers as
  // its value.
  master.Run("calc_results");
  master.Run("set_pot 0 0 $solver_iterations");
  // A directory is no tree file to send: refused here, and the worker is kept.
  EXPECT_EQ(master.Run("load_tree ."), "ERROR: load_tree can't read from file (errno 21)\n");
  EXPECT_EQ(master.Run("go 2 steps block").find("ERROR"), std::string::npos);

  const std::string log = worker->Log();
  for (const char* line : {"> if_match", "> set_pot 0 0 71", "> end_if", "> skip_if_done", "> LABEL:", "> $run",
                           "> load_tree", "> sleep 10", "$solver_iterations", "> set_pot 0 0 72", "> set_value"})
    EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(log.find("> set_pot 0 0 73\n"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("> set_pot 0 0 [0-9]+\n"))) << log;
  // The end string is the master's own: workers reply alike whatever it is, so one
  // that is, or holds, the word ERROR fails nothing.
  for (const char* end : {"ERROR", "END_ERROR"}) {
    master.Run(std::string("set_end_string ") + end);
    EXPECT_NE(master.Run("go 1 steps block").find(std::string("go ok!\n") + end + "\n"), std::string::npos) << end;
    EXPECT_EQ(master.Run("show_probs r:0:c:c:Qh").find("gave no strategy"), std::string::npos) << end;
  }
  const size_t sent = log.find("> set_pot 0 0 74\n");
  EXPECT_NE(sent, std::string::npos) << log;
  EXPECT_EQ(sent, log.rfind("> set_pot 0 0 74\n")) << "the script's line ran twice on the worker";
}

// A worker runs the words the master ran, never expanded again, so the two succeed or
// fail alike; the master's console (its output file, threads, variables) is its own.
TEST_P(MasterProcessTest, WorkersRunTheWordsTheMasterRan) {
  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  Master master(GetParam());
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) master.Run(line);
  master.Run("set_value a $b");
  master.Run("set_value b $c");
  master.Run("set_value c 75");
  // Expanded twice here, as every line is: "$c" is left, an invalid value here, and
  // the line goes to no worker.
  EXPECT_EQ(master.Run("set_pot 0 0 $a"), "ERROR: Invalid value\n");
  EXPECT_EQ(master.Run("set_pot 0 0 $b"), "set_pot ok!\n");
  master.Run("set_value c load_script");
  std::ofstream(master.dir().File("lines.txt")) << "set_pot 0 0 90\n";
  EXPECT_EQ(master.Run("$a lines.txt"), "ERROR: Command $c not recognized\n");
  // Output into a file of the master's: its lines stay there, and no worker opens it.
  for (const char* line : {"stdoutredi out.txt", "echo to the file", "set_threads 2", "sleep 1"}) master.Type(line);
  EXPECT_EQ(master.Run("stdoutback"), "stdoutback ok!\n");
  EXPECT_EQ(skarvel::testing::FileText(master.dir().File("out.txt")),
            "stdoutredi ok!\nto the file\nset_threads ok!\n");
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  const std::string solved = master.Run("go 2 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;

  const std::string log = worker->Log();
  EXPECT_EQ(log.find("> set_pot 0 0 $c\n"), std::string::npos) << log;
  EXPECT_NE(log.find("> set_pot 0 0 75\n"), std::string::npos) << log;
  for (const char* line : {"> set_value", "> $", "load_script", "> set_pot 0 0 90", "> stdoutredi", "> echo",
                           "> set_threads 2", "> sleep", "> stdoutback"})
    EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
}

// A load_tree file that the master cannot send (no regular file that opens for
// reading) gives one error line on the master, with the reason, and the line runs
// nowhere: not on the workers, nor on the master, which a FIFO would block.
TEST_P(MasterProcessTest, FileTheMasterCannotSendIsOneErrorAndRunsNowhere) {
  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  Master master(GetParam());
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  ASSERT_EQ(::mkfifo(master.dir().File("fifo").c_str(), 0644), 0);
  std::ofstream(master.dir().File("unreadable")) << "tree";
  ASSERT_EQ(::chmod(master.dir().File("unreadable").c_str(), 0), 0);
  struct Case {
    const char* file;
    const char* error;
  };
  std::vector<Case> cases = {
      {"missing.tree", "can't open file (errno 2)"},
      {".", "can't read from file (errno 21)"},
      {"fifo", "not a regular file"},
      {"/dev/null", "not a regular file"},
  };
  if (::geteuid() != 0) cases.push_back({"unreadable", "can't open file (errno 13)"});  // root reads it
  // A line that fails its word count here is not sent, nor its file.
  std::ofstream(master.dir().File("magic"), std::ios::binary) << "QK7:";
  cases.push_back({"magic one_word_too_many", "incorrect or missing argument"});
  // A file named as uploads are that fails here goes nowhere either, and stays.
  std::ofstream(master.dir().File("skarvel_temp"), std::ios::binary) << "QK7:";
  cases.push_back({"skarvel_temp", "file is truncated"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(master.Run(std::string("load_tree ") + c.file), std::string("ERROR: load_tree ") + c.error + "\n");
  }
  EXPECT_EQ(master.Run("is_tree_present"), "false\n");
  EXPECT_EQ(worker->Log().find("> load_tree"), std::string::npos) << worker->Log();
}

// Results asked for while a solve runs on workers come between two iterations, never
// inside one: the workers are never taken for out of step.
TEST_P(MasterProcessTest, ResultsDuringASolveKeepTheWorkers) {
  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  Master master(GetParam());
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  StartLongSolve(master);
  for (int i = 0; i < 20; ++i) {
    const std::string results = master.Run("calc_results");
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
    const std::string probs = master.Run("show_probs r:0:c:c:Qh");
    EXPECT_EQ(probs.find("ERROR"), std::string::npos) << probs;
  }
  master.Run("stop");
  ASSERT_TRUE(master.Await("SOLVER: stopped (requested)\n")) << master.Output();
  master.Run("wait_for_solver");
  EXPECT_EQ(master.Output().find("out of step"), std::string::npos) << master.Output();
  Results(master);
}

// A worker's own end string, even one that begins with ERROR, is no part of its
// replies to its master: from init_worker on.
TEST_P(MasterProcessTest, AWorkersEndStringIsNotInItsReplies) {
  auto worker = skarvel::testing::StartServer(GetParam(), {"--exit", "--cmd", "set_end_string ERROR_END"});
  ASSERT_TRUE(worker);
  Master master(GetParam());
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  BuildSmallSpot(master);
  const std::string solved = master.Run("go 2 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
  Results(master);
}

// The results line of calc_results after a solve of the small spot.
std::string Results(Master& master) {
  const std::string text = master.Run("calc_results");
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  return text;
}

// A worker that dies while the master solves: the solve stops with an error line
// naming it, and that is the only time the loss is told. The master drops the
// worker and goes on with the one that remains; the tree dealt to both must be
// built again, and is then solved as a master with that one worker alone solves it.
// When the last worker dies too, the master solves alone.
TEST_P(MasterProcessTest, LostWorkerIsToldOnceAndDropped) {
  auto first = StartWorker(GetParam());
  auto second = StartWorker(GetParam());
  auto alone = StartWorker(GetParam());
  ASSERT_TRUE(first && second && alone);
  Master master(GetParam());
  EXPECT_EQ(master.Run(Connect({first.get(), second.get()})), "connect_to_workers ok!\n");
  StartLongSolve(master);
  second->process.Kill();
  EXPECT_TRUE(master.Await("ERROR: go worker " + second->Name() + " disconnected\n"));
  EXPECT_TRUE(master.Await("SOLVER: stopped (error)\n"));

  EXPECT_EQ(master.Run("is_ready"), "is_ready ok!\n");
  const std::string node = master.Run("show_node r:0");
  EXPECT_NE(node.find("r:0"), std::string::npos) << node;
  EXPECT_EQ(node.find("ERROR"), std::string::npos) << node;
  // The worker's part of the solve went with it.
  EXPECT_EQ(master.Run("calc_results"), "ERROR: calc_results " + std::string(kStaleTree) + "\n");
  EXPECT_EQ(master.Run("go 2 steps block"),
            "ERROR: go tree built or loaded before a worker was lost: build or load it again\n");
  // The worker that remains deals the subgames alone from now on.
  EXPECT_NE(first->Log().find("> init_worker 0 1.000000\n"), std::string::npos) << first->Log();
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  const std::string solved = master.Run("go 2 steps block");
  EXPECT_NE(solved.find("SOLVER: stopped (required number of steps done)\ngo ok!\n"), std::string::npos) << solved;
  const std::string results = Results(master);

  Master fresh(GetParam());
  EXPECT_EQ(fresh.Run(Connect({alone.get()})), "connect_to_workers ok!\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) fresh.Run(line);
  EXPECT_EQ(fresh.Run("build_tree"), "build_tree ok!\n");
  fresh.Run("go 2 steps block");
  EXPECT_EQ(Results(fresh), results);

  // A worker lost between lines is told by the next line sent to the workers, which
  // still runs.
  first->process.Kill();
  // (Told before the line runs, or as it is sent on when the loss is seen only then.)
  const std::string lost = "ERROR: set_pot worker " + first->Name() + " disconnected\n";
  const std::string told = master.Run("set_pot 0 0 100");
  EXPECT_TRUE(told == lost + "set_pot ok!\n" || told == "set_pot ok!\n" + lost) << told;
  EXPECT_EQ(master.Run("is_ready"), "is_ready ok!\n");
  EXPECT_EQ(master.Run("calc_results"), "ERROR: calc_results " + std::string(kStaleTree) + "\n");
  EXPECT_EQ(master.Run("go 2 steps block"),
            "ERROR: go tree built or loaded before a worker was lost: build or load it again\n");
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  const std::string local = master.Run("go 2 steps block");
  EXPECT_NE(local.find("SOLVER: stopped (required number of steps done)\ngo ok!\n"), std::string::npos) << local;
  Results(master);
}

TEST_P(MasterProcessTest, RefusesWhatCannotWork) {
  auto worker = StartServer(GetParam());  // without --exit: it outlives refused connections
  ASSERT_TRUE(worker);
  Master master(GetParam());
  const std::string closed = "127.0.0.1:" + std::to_string(skarvel::testing::FreePort());
  const std::string refused = "ERROR: connect_to_workers can't connect to worker " + closed + " (Connection refused)\n";
  EXPECT_EQ(master.Run("connect_to_workers " + closed + " 1"), refused);
  // One worker serves one client at a time: the same endpoint twice would hang.
  EXPECT_EQ(master.Run("connect_to_workers " + worker->Name() + " 1 localhost:" + std::to_string(worker->port) + " 2"),
            "ERROR: connect_to_workers worker localhost:" + std::to_string(worker->port) + " is listed twice (also as " +
                worker->Name() + ")\n");
  // A list that cannot be connected leaves the old one in place.
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  EXPECT_EQ(master.Run("connect_to_workers " + closed + " 1"), refused);
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) EXPECT_EQ(master.Run(line).find("ERROR"), std::string::npos);
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  // An init_worker typed here is refused and reaches no worker, which would deal the
  // subgames anew: the solve goes on as dealt.
  EXPECT_EQ(master.Run("init_worker 0 1"), "ERROR: init_worker a master can't be a worker\n");
  EXPECT_NE(master.Run("go 2 steps block").find("SOLVER: stopped (required number of steps done)\ngo ok!\n"),
            std::string::npos);

  // A tree built before the workers were connected needs its spot sent to them and a
  // rebuild (this worker went back to its start-up state when its master's connection
  // ended).
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  EXPECT_EQ(master.Run(Connect({worker.get()})), "connect_to_workers ok!\n");
  // (A worker that reached the line holds no tree: it freed its share when its
  // master's last connection ended.)
  EXPECT_EQ(master.Run("go 2 steps block"),
            "ERROR: go tree built before connect_to_workers: set the spot again, then build it again\n");
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) EXPECT_EQ(master.Run(line).find("ERROR"), std::string::npos);
  EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
  const std::string solved = master.Run("go 2 steps block");
  EXPECT_NE(solved.find("SOLVER: stopped (required number of steps done)\ngo ok!\n"), std::string::npos) << solved;
  // Weights above 1 cannot travel as 16-bit reaches.
  std::string weights = "set_range OOP 2";
  for (int i = 1; i < 1326; ++i) weights += " 0.5";
  master.Run(weights);
  // Refused on the master, and so sent to no worker.
  EXPECT_EQ(master.Run("build_tree"), "ERROR: build_tree weights outside [0, 1] can't be solved with workers\n");
  // Nor can a range whose weights are all tiny: its reaches would travel as a few steps.
  std::string tiny = "set_range OOP";
  for (int i = 0; i < 1326; ++i) tiny += " 0.005";
  master.Run(tiny);
  const std::string small = "ERROR: build_tree a range whose weights are all below 0.01 can't be solved with workers\n";
  EXPECT_EQ(master.Run("build_tree"), small);
}

INSTANTIATE_TEST_SUITE_P(Programs, MasterProcessTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::net
