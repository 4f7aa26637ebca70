// A master's visit to a server: init_worker (typed by a client, or sent by a master
// program's connect_to_workers) sets the plain client's session aside whole (its
// command state, output, tree with its record, upload), the master starts from the
// server's start-up state, and when the master leaves nothing of its session stays
// and the plain one is back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/tcp/framing.h"
#include "unit/frontend/master_runs.h"
#include "unit/net/drift_tree_files.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::net {
namespace {

using skarvel::testing::FileText;
using skarvel::testing::kReplyMilliseconds;
using skarvel::testing::MasterProcess;
using skarvel::testing::RangeLine;
using skarvel::testing::RunAll;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartServer;
using skarvel::testing::TempDir;
using testing::Client;

constexpr size_t npos = std::string::npos;

std::string Ask(Client& client, const std::string& line) { return testing::Command(client, line, kReplyMilliseconds); }

// The replies to the lines, run one after another.
std::string AskAll(Client& client, const std::vector<std::string>& lines) {
  std::string replies;
  for (const std::string& line : lines) replies += Ask(client, line);
  return replies;
}

// Runs the lines, each of which must answer its ok line and no error.
void RunOk(Client& client, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::string reply = Ask(client, line);
    EXPECT_NE(reply.find(line.substr(0, line.find(' ')) + " ok!"), npos) << line.substr(0, 80) << ": " << reply;
    EXPECT_EQ(reply.find("ERROR"), npos) << line.substr(0, 80) << ": " << reply;
  }
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream file(path);
  for (const std::string& line : lines) file << line << "\n";
}

// The plain client's flop spot: small ranges, four lines at a pot of 60.
std::vector<std::string> PlainSpot() {
  return {RangeLine("OOP", {"AA", "KK", "QQ", "76s", "AKo"}),
          RangeLine("IP", {"JJ", "33", "AKs", "T9s", "KQs"}),
          "set_board Td 9d 6h",
          "set_pot 0 0 60",
          "clear_lines",
          "add_line 0 0 0 0 0 0",
          "add_line 0 30 30 30 30 30 30",
          "add_line 30 30 30 30 30 30",
          "add_line 0 0 0 0 0 40 40"};
}

// A spot on another board, pot and ranges: a master's, or the one start-up sets.
std::vector<std::string> OtherSpot() {
  return {RangeLine("OOP", {"AA", "77", "KQs"}), RangeLine("IP", {"QQ", "44", "AJs"}), "set_board Kd 7c 4s",
          "set_pot 0 0 80", "clear_lines", "add_line 0 0 0 0 0 0"};
}

// A server at one solver thread, whose figures are then the same from run to run.
std::unique_ptr<ServerProcess> StartOneThreadServer(const std::string& program,
                                                    const std::vector<std::string>& more_options = {}) {
  std::vector<std::string> options{"--cmd", "set_threads 1"};
  options.insert(options.end(), more_options.begin(), more_options.end());
  return StartServer(program, options);
}

// A master program at one thread with the server as its one worker.
std::unique_ptr<MasterProcess> StartMasterOf(const std::string& program, const ServerProcess& worker) {
  auto master = std::make_unique<MasterProcess>(program);
  RunAll(*master, {"set_threads 1", "connect_to_workers " + worker.Name() + " 1"});
  return master;
}

// Whether the master's ping lists the worker: it was not dropped.
bool ListsWorker(const std::string& ping, const ServerProcess& worker) {
  return ping.find(" " + std::to_string(worker.port) + " ") != npos;
}

class MasterVisitTest : public ::testing::Test {
 protected:
  // The session logic is the same in every build: one program is enough.
  void SetUp() override {
    const std::vector<std::string> programs = skarvel::testing::RunnablePrograms();
    ASSERT_FALSE(programs.empty());
    program_ = programs.front();
  }
  std::string program_;
};

// A plain client's variables, pot and ranges are back after a master's visit, and
// the master's spot, compression, tree and variables are gone; a redirection of the
// server's output the master made ends with it.
TEST_F(MasterVisitTest, AMastersVisitKeepsThePlainSession) {
  for (const bool by_hand : {true, false}) {
    SCOPED_TRACE(by_hand ? "init_worker typed by a client" : "a master program");
    auto server = StartOneThreadServer(program_);
    ASSERT_TRUE(server);
    std::string ranges;
    {
      Client plain(server->port);
      const std::vector<std::string> spot = PlainSpot();
      RunOk(plain, {"set_value kept yes", "set_pot 0 0 777", spot[0], spot[1]});
      ranges = AskAll(plain, {"show_range_grid OOP", "show_range_grid IP"});
    }
    std::vector<std::string> master_lines = OtherSpot();
    master_lines.insert(master_lines.end(), {"set_value kept no", "set_compression medium", "build_tree"});
    TempDir files;
    const std::string master_output = files.File("master_output");
    if (by_hand) {
      Client master(server->port);
      RunOk(master, {"init_worker 0 1"});
      RunOk(master, master_lines);
      EXPECT_EQ(Ask(master, "stdoutredi " + master_output).find("ERROR"), npos);
      EXPECT_EQ(Ask(master, "echo while_the_master_is_here"), "while_the_master_is_here\n");
      // The redirection took: the server's echo of the line went to the file.
      EXPECT_NE(FileText(master_output).find("> echo while_the_master_is_here"), npos) << FileText(master_output);
    } else {
      auto master = StartMasterOf(program_, *server);
      RunAll(*master, master_lines);
      EXPECT_TRUE(master->Quit());
    }
    Client next(server->port);
    EXPECT_EQ(Ask(next, "echo $kept"), "yes\n");
    EXPECT_EQ(Ask(next, "is_tree_present"), "false\n");
    EXPECT_EQ(Ask(next, "show_tree_params"), "board: \npot: 0 0 777\nbet_sizes: \ndonk_bet: FALSE\nEND\n");
    EXPECT_EQ(Ask(next, "get_actual_compression"), "compression 0\n");
    EXPECT_EQ(AskAll(next, {"show_range_grid OOP", "show_range_grid IP"}), ranges);
    EXPECT_EQ(Ask(next, "echo after_the_visit"), "after_the_visit\n");
    const std::string log = server->Log();
    EXPECT_NE(log.find("> echo after_the_visit\n"), npos) << log.substr(log.size() - std::min<size_t>(log.size(), 1000));
    EXPECT_EQ(FileText(master_output).find("after_the_visit"), npos) << FileText(master_output);
  }
}

// The script state a plain client leaves (its end string, a skip to end_if or to a
// label that is still under way) is there for the next plain client after a
// master's visit as it is after none: the master's lines hide the end string while
// they run, and that is no end string of the plain session's.
TEST_F(MasterVisitTest, APlainClientsScriptStateOutlastsAMastersVisit) {
  struct Pending {
    const char* name;
    std::vector<std::string> lines;  // sent last by the plain client
    std::vector<std::string> next;   // the next plain client's lines
  };
  const Pending cases[] = {
      {"end string", {"set_end_string ZZEND"}, {"echo $v", "show_tree_info"}},
      {"skip to end_if", {"set_end_string ZZEND", "if_match abc zzz"}, {"echo $v", "end_if", "echo $v"}},
      {"skip to a label", {"skip_if_done /tmp LBL"}, {"echo $v", "LABEL: LBL", "echo $v"}},
  };
  for (const Pending& c : cases) {
    SCOPED_TRACE(c.name);
    std::string replies[3];  // without and with a visit, and without the pending state
    for (const int run : {0, 1, 2}) {
      const bool visit = run == 1;
      auto server = StartOneThreadServer(program_);
      ASSERT_TRUE(server);
      {
        Client plain(server->port);
        RunOk(plain, {"set_value v yes"});
        if (run != 2)
          for (const std::string& line : c.lines) Ask(plain, line);
      }
      if (visit) {
        Client master(server->port);
        RunOk(master, {"init_worker 0 1", "set_end_string MASTER", "set_value v no"});
      }
      Client next(server->port);
      replies[run] = AskAll(next, c.next);
    }
    EXPECT_EQ(replies[1], replies[0]);
    EXPECT_NE(replies[0], replies[2]) << "the state reaches the next client";
  }
}

// A plain client's tree that comes back after a master's visit is cut and rebuilt on
// its own spot, not on the one start-up set: the figures are those of a server no
// master visited.
TEST_F(MasterVisitTest, ARestoredTreeIsCutOnItsOwnSpot) {
  TempDir files;
  WriteLines(files.File("start.txt"), OtherSpot());
  const std::vector<std::string> start = {"--cmd", "load_script " + files.File("start.txt")};
  auto visited = StartOneThreadServer(program_, start);
  auto alone = StartOneThreadServer(program_, start);
  ASSERT_TRUE(visited && alone);
  for (ServerProcess* server : {visited.get(), alone.get()}) {
    Client plain(server->port);
    RunOk(plain, PlainSpot());
    RunOk(plain, {"build_tree", "go 25 steps block"});
  }
  {
    auto master = StartMasterOf(program_, *visited);
    RunAll(*master, skarvel::testing::SmallFlopSpot());
    RunAll(*master, {"build_tree", "go 5 steps block"});
    EXPECT_TRUE(master->Quit());
  }
  const auto cut_and_solve = [](const ServerProcess& server) {
    Client plain(server.port);
    return AskAll(plain, {"show_node r", "cut_line r:0:b30", "go 25 steps block", "calc_results"});
  };
  const std::string expected = cut_and_solve(*alone);
  ASSERT_EQ(expected.rfind("r\nROOT\n9d Td 6h\n0 0 60\n", 0), 0u) << expected;
  ASSERT_NE(expected.find("\ncut_line ok!\ngo ok!\nEV OOP: "), npos) << expected;
  EXPECT_EQ(cut_and_solve(*visited), expected);
}

// A plain client's upload is set aside with its session: a master finds none, and
// once it has left (its own upload let go) the next plain client loads the file.
TEST_F(MasterVisitTest, APlainClientsUploadOutlastsAMastersVisit) {
  const std::vector<uint8_t> tree = skarvel::testing::SolvedTreeFile(skarvel::testing::SmallFlopSpot(), 2);
  ASSERT_FALSE(tree.empty());
  TempDir files;
  std::ofstream(files.File("t.tree"), std::ios::binary)
      .write(reinterpret_cast<const char*>(tree.data()), static_cast<std::streamsize>(tree.size()));
  std::ofstream(files.File("masters")) << "a file of the master's";
  for (const bool by_hand : {true, false}) {
    SCOPED_TRACE(by_hand ? "init_worker typed by a client, which sends a file of its own" : "a master program");
    auto server = StartOneThreadServer(program_);
    ASSERT_TRUE(server);
    {
      Client plain(server->port);
      ASSERT_TRUE(WriteFileMessage(plain.socket, files.File("t.tree"), "is_ready"));
      EXPECT_EQ(testing::ReadFrame(plain.socket, kReplyMilliseconds).text, "is_ready ok!\n");
    }
    if (by_hand) {
      Client master(server->port);
      RunOk(master, {"init_worker 0 1"});
      EXPECT_EQ(Ask(master, "load_tree x"), "ERROR: load_tree can't open file (errno 2)\n");
      ASSERT_TRUE(WriteFileMessage(master.socket, files.File("masters"), "is_ready"));
      EXPECT_EQ(testing::ReadFrame(master.socket, kReplyMilliseconds).text, "is_ready ok!\n");
    } else {
      auto master = StartMasterOf(program_, *server);
      EXPECT_TRUE(master->Quit());
    }
    Client next(server->port);
    EXPECT_EQ(Ask(next, "load_tree x"), "load_tree ok!\n");
    EXPECT_EQ(Ask(next, "is_tree_present"), "true\n");
  }
}

// A setting a plain client left on a server reaches no master that takes the server
// as its worker: the master keeps its worker and gets the figures of a freshly
// started one. Once the master has left the setting is back: the next plain client,
// made a master itself, agrees with a worker started with that setting.
TEST_F(MasterVisitTest, APlainClientsSettingReachesNoMasterAndComesBack) {
  const char* const kSettings[] = {"enable_river_strategy 0", "set_precision 2",        "set_eval_mode 1",
                                   "set_isomorphism 0 0",     "set_compression medium", "set_low_card 3"};
  TempDir files;
  // A script: of a server's client made master, only the lines of its scripts reach
  // its workers.
  const std::string spot = files.File("spot.txt");
  std::vector<std::string> lines = skarvel::testing::SmallFlopSpot();
  lines.insert(lines.end(), {"build_tree", "go 5 steps block"});
  WriteLines(spot, lines);
  const auto solve_on = [&](const ServerProcess& worker) {
    auto master = StartMasterOf(program_, worker);
    const std::string solved = master->Run("load_script " + spot);
    EXPECT_EQ(solved.find("ERROR"), npos) << solved;
    EXPECT_TRUE(ListsWorker(master->Run("ping"), worker)) << "the worker was dropped";
    const std::string results = master->Run("calc_results");
    EXPECT_TRUE(master->Quit());
    return results;
  };
  std::string expected;
  {
    auto fresh = StartOneThreadServer(program_);
    ASSERT_TRUE(fresh);
    expected = solve_on(*fresh);
  }
  ASSERT_NE(expected.find("EV OOP: "), npos) << expected;
  for (const char* setting : kSettings) {
    SCOPED_TRACE(setting);
    auto server = StartOneThreadServer(program_);
    auto alike = StartOneThreadServer(program_, {"--cmd", setting});
    ASSERT_TRUE(server && alike);
    {
      Client plain(server->port);
      RunOk(plain, {setting});
    }
    EXPECT_EQ(solve_on(*server), expected);
    Client next(server->port);
    RunOk(next, {"connect_to_workers " + alike->Name() + " 1"});
    // A client's script prints on the server's console, which the reply to ping,
    // echoed there, flushes.
    const size_t log_from = server->Log().size();
    Ask(next, "load_script " + spot);
    EXPECT_TRUE(ListsWorker(Ask(next, "ping"), *alike)) << "the worker was dropped";
    const std::string printed = server->Log().substr(log_from);
    EXPECT_NE(printed.find("go ok!"), npos) << printed;
    EXPECT_EQ(printed.find("ERROR"), npos) << printed;
  }
}

// The passes a master has its worker run (its share of a solve, a re-solve of split
// subgames), and a blocking go, take the solver's thread count, and leave the
// command thread's own count as it was: that count is the OpenMP maximum, which a
// plain client's set_threads 0 then takes as on a server no master visited.
TEST_F(MasterVisitTest, SetThreadsZeroTakesTheMaximumAfterPassesOnTheCommandThread) {
  const std::vector<std::string> kPasses[] = {{"go 2 steps block"}, {"go 2 steps block", "solve_all_splits rivers"}};
  // With --verbose a go tells the threads it solves with.
  const auto threads_of_go = [](const ServerProcess& server) {
    Client plain(server.port);
    RunOk(plain, PlainSpot());
    RunOk(plain, {"set_threads 0", "build_tree"});
    const std::string reply = Ask(plain, "go 1 steps block");
    const size_t at = reply.find("[go ");
    return at == npos ? reply : reply.substr(at, reply.find('\n', at) - at);
  };
  std::string expected;
  {
    auto alone = StartOneThreadServer(program_, {"--verbose"});
    ASSERT_TRUE(alone);
    expected = threads_of_go(*alone);
  }
  ASSERT_NE(expected.find(" threads]"), npos) << expected;
  for (const std::vector<std::string>& passes : kPasses) {
    SCOPED_TRACE(passes.back());
    auto visited = StartOneThreadServer(program_, {"--verbose"});
    ASSERT_TRUE(visited);
    {
      auto master = StartMasterOf(program_, *visited);
      RunAll(*master, skarvel::testing::SmallFlopSpot());
      RunAll(*master, {"build_tree"});
      RunAll(*master, passes);
      EXPECT_TRUE(master->Quit());
    }
    EXPECT_EQ(threads_of_go(*visited), expected);
  }
  // A plain client's blocking go runs its passes on the command thread too.
  {
    SCOPED_TRACE("a plain client's go 2 steps block");
    auto server = StartOneThreadServer(program_, {"--verbose"});
    ASSERT_TRUE(server);
    {
      Client plain(server->port);
      RunOk(plain, PlainSpot());
      RunOk(plain, {"build_tree"});
      const std::string solved = Ask(plain, "go 2 steps block");
      EXPECT_NE(solved.find("go ok!"), npos) << solved;
    }
    EXPECT_EQ(threads_of_go(*server), expected);
  }
}

// The reports of the built tree (show_tree_params, get_actual_compression) read the
// plain client's tree again once a master has left, not the master's board and
// compression; also when the plain client had freed its tree.
TEST_F(MasterVisitTest, TreeReportsAreThePlainClientsAfterAMasterLeft) {
  for (const bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "tree freed" : "tree kept");
    auto server = StartOneThreadServer(program_);
    ASSERT_TRUE(server);
    std::string reports;
    {
      Client plain(server->port);
      RunOk(plain, PlainSpot());
      RunOk(plain, {"set_compression low", "build_tree"});
      if (freed) RunOk(plain, {"free_tree"});
      reports = AskAll(plain, {"show_tree_params", "get_actual_compression"});
    }
    ASSERT_NE(reports.find("board: 9d Td 6h\npot: 0 0 60\n"), npos) << reports;
    ASSERT_NE(reports.find("compression 1\n"), npos) << reports;
    {
      auto master = StartMasterOf(program_, *server);
      RunAll(*master, OtherSpot());
      RunAll(*master, {"set_compression medium", "build_tree"});
      EXPECT_TRUE(master->Quit());
    }
    Client next(server->port);
    EXPECT_EQ(AskAll(next, {"show_tree_params", "get_actual_compression"}), reports);
  }
}

}  // namespace
}  // namespace skarvel::net
