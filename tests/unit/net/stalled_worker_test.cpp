// A master program with two worker programs, one of which stops answering (stopped
// by a signal): whatever the master was doing, it gives the worker up one silence
// limit after it asked it, not two, while a worker that is merely slow is kept. The
// cases run side by side, each with programs of its own, so that the test waits for
// the silence limit about once.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cards/combos.h"
#include "net/tcp/remote_client.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::net {
namespace {

using skarvel::testing::kReplyMilliseconds;
using skarvel::testing::Now;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartWorker;
using Master = skarvel::testing::MasterProcess;

// What each case measures is the master's wait on the stalled worker: from a moment
// when the worker had been asked (and stopped) until the master prints that it does
// not answer, or, where that moment cannot be seen, the master's longest silence up
// to that line. Neither counts the master's own work, which a loaded machine slows
// down. The wait should last one silence limit (20 s); the bound lies halfway to two
// limits, so that a master that waited two fails by half a limit, and a loaded
// machine has half a limit to spare for noticing the silence and printing the line.
constexpr int kGivenUpWithin = static_cast<int>(kWorkerSilenceLimit.count()) * 3 / 2;

// Milliseconds from start until the master has printed the text; -1 when it has not
// within twice the bound.
int64_t PrintedAfter(Master& master, const std::string& text, int64_t start) {
  if (!master.Printed(text, 2 * kGivenUpWithin)) return -1;
  return Now() - start;
}

// A master connected to two workers, with the small flop spot built.
struct Setup {
  std::unique_ptr<ServerProcess> healthy, stalled;
  std::unique_ptr<Master> master;
  bool stopped = false;

  explicit Setup(const std::string& program) {
    healthy = StartWorker(program);
    stalled = StartWorker(program);
    if (!healthy || !stalled) return;
    master = std::make_unique<Master>(program);
    EXPECT_EQ(master->Run("connect_to_workers " + healthy->Name() + " 1 " + stalled->Name() + " 1"),
              "connect_to_workers ok!\n");
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) master->Run(line);
    EXPECT_EQ(master->Run("build_tree"), "build_tree ok!\n");
  }
  ~Setup() { Resume(); }
  bool Ready() const { return master != nullptr; }

  void Stall() { stopped = ::kill(stalled->process.pid(), SIGSTOP) == 0; }
  // Stops the worker once the master has asked it something that it has not read:
  // from then on the master's solve waits on it, however slowly the machine runs (a
  // worker stopped between two requests would let a stop end the solve before it is
  // asked again). A worker stopped while it works on a request has read it, and the
  // master will ask it nothing more: it is let go on and stopped again. One stopped
  // while it waits for the next request is left stopped until the request comes,
  // after the other worker's share of the pass, however long that takes.
  bool StallWhileAsked() {
    for (const int64_t deadline = Now() + kReplyMilliseconds; Now() < deadline;) {
      Stall();
      if (!stopped || !skarvel::testing::AwaitStopped(stalled->process.pid(), kReplyMilliseconds)) break;
      if (skarvel::testing::UnreadBytesAt(stalled->port) > 0) return true;
      // Not bounded by the silence limit: the master does not wait on an idle worker.
      if (skarvel::testing::StoppedWhileReceiving(stalled->process.pid()) &&
          skarvel::testing::AwaitUnreadBytes(stalled->port, kReplyMilliseconds))
        return true;
      Resume();
      std::this_thread::yield();
    }
    ADD_FAILURE() << "the master asked the stopped worker nothing";
    return false;
  }
  void Resume() {
    if (stopped) ::kill(stalled->process.pid(), SIGCONT);
    stopped = false;
  }
  std::string GivenUp() const { return "worker " + stalled->Name() + " does not answer\n"; }
  // How often the master told that the stalled worker does not answer.
  int TimesGivenUp() const {
    int count = 0;
    const std::string& text = master->Output();
    for (size_t at = text.find(GivenUp()); at != std::string::npos; at = text.find(GivenUp(), at + 1)) ++count;
    return count;
  }
  // After the loss: the tree dealt to both workers is refused until it is built
  // again, then solved with the worker that remains.
  void ExpectRebuildSolves() {
    EXPECT_EQ(master->Run("go 2 steps block"),
              "ERROR: go tree built or loaded before a worker was lost: build or load it again\n");
    EXPECT_EQ(master->Run("build_tree"), "build_tree ok!\n");
    const std::string solved = master->Run("go 2 steps block");
    EXPECT_NE(solved.find("SOLVER: stopped (required number of steps done)\ngo ok!\n"), std::string::npos) << solved;
    const std::string results = master->Run("calc_results");
    EXPECT_EQ(results.find("ERROR"), std::string::npos) << results;
  }
};

// The answer to a go that starts a background solve. On a loaded machine the go may
// take long enough for the solver's first report to come before "go ok!".
void ExpectBackgroundSolveStarted(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("SOLVER: started\n") && answer.ends_with("go ok!\n")) << answer;
  EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
}

// A line that the master runs and sends on, of about the given length: a range of
// weight 0.5 everywhere, each written with trailing zeros.
std::string LongRangeLine(size_t bytes) {
  const std::string weight = " 0.5" + std::string(bytes / cards::kComboCount, '0');
  std::string line = "set_range OOP";
  line.reserve(bytes + weight.size() * cards::kComboCount);
  for (int i = 0; i < cards::kComboCount; ++i) line += weight;
  return line;
}

// Runs every case on a thread of its own.
void RunSideBySide(const std::vector<std::function<void()>>& cases) {
  std::vector<std::thread> threads;
  for (const std::function<void()>& run : cases) threads.emplace_back(run);
  for (std::thread& thread : threads) thread.join();
}

// A background solve whose worker stalls, and a line typed before stop: whatever the
// line, the solve ends with the stalled worker given up, the line is answered, the
// stop works, and the master goes on without that worker.
void LineBeforeStop(const std::string& program, const std::string& line, const std::string& answer) {
  SCOPED_TRACE(line.empty() ? "stop alone" : line);
  Setup setup(program);
  ASSERT_TRUE(setup.Ready());
  Master& master = *setup.master;
  ExpectBackgroundSolveStarted(master.Run("go 100000000 steps"));
  ASSERT_TRUE(setup.StallWhileAsked());
  const int64_t start = Now();
  if (!line.empty()) master.Type(line);
  master.Type("stop");
  master.Type(skarvel::testing::kMarkerLine);  // a local line that marks the end of what was typed
  const int64_t wait = PrintedAfter(master, setup.GivenUp(), start);
  EXPECT_GE(wait, 0) << master.Output();
  EXPECT_LT(wait, kGivenUpWithin);
  EXPECT_TRUE(master.Await(skarvel::testing::kMarkerOutput)) << master.Output();
  EXPECT_TRUE(master.Printed("SOLVER: stopped (error)\n")) << master.Output();
  const std::string& output = master.Output();
  EXPECT_NE(output.find("ERROR: go " + setup.GivenUp()), std::string::npos) << output;
  EXPECT_NE(output.find("stop ok!\n"), std::string::npos) << output;
  if (!answer.empty()) {
    EXPECT_NE(output.find(answer), std::string::npos) << output;
  }
  EXPECT_EQ(setup.TimesGivenUp(), 1) << output;
  master.SkipPrinted();
  setup.Resume();
  setup.ExpectRebuildSolves();
}

// go with a time limit whose worker stalls in the first passes, once the solve has
// started (the small spot can reach the default accuracy target within a second): the
// master gives the worker up one silence limit after it asked it, though the time
// limit passed meanwhile, and the solve ends with the error naming the worker.
void TimeLimitedSolve(const std::string& program) {
  SCOPED_TRACE("go 3 seconds block");
  Setup setup(program);
  ASSERT_TRUE(setup.Ready());
  Master& master = *setup.master;
  master.Type("go 3 seconds block");
  master.Type(skarvel::testing::kMarkerLine);
  ASSERT_TRUE(master.Await("SOLVER: started\n")) << master.Output();
  ASSERT_TRUE(setup.StallWhileAsked());
  const int64_t wait = PrintedAfter(master, setup.GivenUp(), Now());
  EXPECT_GE(wait, 0) << master.Output();
  EXPECT_LT(wait, kGivenUpWithin);
  EXPECT_TRUE(master.Await(skarvel::testing::kMarkerOutput)) << master.Output();
  EXPECT_NE(master.Output().find("SOLVER: stopped (error)\nERROR: go " + setup.GivenUp()), std::string::npos)
      << master.Output();
  setup.Resume();
  setup.ExpectRebuildSolves();
}

// A worker silent for longer than a stop used to wait (several seconds, as in a
// long pass) but well within the silence limit: the stop ends the solve when the
// pass ends, the worker is kept, and the tree solves on.
void SlowWorkerIsKept(const std::string& program) {
  SCOPED_TRACE("slow worker");
  Setup setup(program);
  ASSERT_TRUE(setup.Ready());
  Master& master = *setup.master;
  ExpectBackgroundSolveStarted(master.Run("go 100000000 steps"));
  ASSERT_TRUE(setup.StallWhileAsked());
  master.Type("stop");
  std::this_thread::sleep_for(std::chrono::seconds(8));  // the worker's silence
  setup.Resume();
  EXPECT_TRUE(master.Await("SOLVER: stopped (requested)\n")) << master.Output();
  EXPECT_EQ(master.Run("is_ready"), "is_ready ok!\n");
  const std::string solved = master.Run("go 2 steps block");
  EXPECT_NE(solved.find("SOLVER: stopped (required number of steps done)\ngo ok!\n"), std::string::npos) << solved;
  EXPECT_EQ(master.Output().find("ERROR"), std::string::npos) << master.Output();
}

// A worker that stalls while build_tree is sent on, after it was built here: the
// master gives it up and tells the others their new places; the tree was dealt to the
// old list, so go refuses it until it is built again.
void StallDuringBuild(const std::string& program) {
  SCOPED_TRACE("build_tree");
  Setup setup(program);
  ASSERT_TRUE(setup.Ready());
  Master& master = *setup.master;
  setup.Stall();
  master.Type("build_tree");
  ASSERT_TRUE(skarvel::testing::AwaitUnreadBytes(setup.stalled->port, kReplyMilliseconds));  // asked
  const int64_t wait = PrintedAfter(master, setup.GivenUp(), Now());
  EXPECT_GE(wait, 0) << master.Output();
  EXPECT_LT(wait, kGivenUpWithin);
  EXPECT_EQ(master.Run("is_ready"), "build_tree ok!\nERROR: build_tree " + setup.GivenUp() + "is_ready ok!\n");
  setup.Resume();
  setup.ExpectRebuildSolves();
}

// The same stall in a script's first line: the tree that line built is refused at
// once, and the script's later build_tree builds for the worker that remains, so its
// solve and the solves after the script go on.
void StallDuringScriptBuild(const std::string& program) {
  SCOPED_TRACE("script");
  Setup setup(program);
  ASSERT_TRUE(setup.Ready());
  Master& master = *setup.master;
  std::ofstream(master.dir().File("build.txt")) << "build_tree\ngo 2 steps block\nbuild_tree\ngo 2 steps block\n";
  setup.Stall();
  const std::string script = master.Run("load_script build.txt");
  setup.Resume();
  const std::string refused = "ERROR: go tree built or loaded before a worker was lost: build or load it again\n";
  const std::string solved = "SOLVER: stopped (required number of steps done)\ngo ok!\n";
  EXPECT_EQ(script.substr(0, script.find(refused) + refused.size()),
            "build_tree ok!\nERROR: build_tree " + setup.GivenUp() + refused);
  EXPECT_NE(script.find("build_tree ok!\n", script.find(refused)), std::string::npos) << script;
  EXPECT_TRUE(script.ends_with(solved)) << script;
  EXPECT_TRUE(master.Run("go 2 steps block").ends_with(solved));
  EXPECT_EQ(master.Run("calc_results").find("ERROR"), std::string::npos);
}

// A worker whose console output nobody reads blocks writing its echo of a long line,
// while its heartbeat thread lives on. A beat says that the command moves on, so it
// gets none: the master gives it up one limit after it sent the line, and runs the line
// and the next. So too when its idle OpenMP threads spin after a solve, using
// processor time.
void ConsoleNobodyReads(const std::string& program, bool spinning_threads) {
  SCOPED_TRACE(spinning_threads ? "console nobody reads, threads spinning" : "console nobody reads");
  auto worker = skarvel::testing::StartWorkerWithUnreadOutput(program, spinning_threads);
  ASSERT_TRUE(worker);
  Master master(program);
  EXPECT_EQ(master.Run("connect_to_workers " + worker->Name() + " 1"), "connect_to_workers ok!\n");
  if (spinning_threads) {
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) master.Run(line);
    EXPECT_EQ(master.Run("build_tree"), "build_tree ok!\n");
    const std::string solved = master.Run("go 2 steps block");
    EXPECT_NE(solved.find("go ok!\n"), std::string::npos) << solved;
  }
  EXPECT_EQ(master.Run("set_pot 0 0 50"), "set_pot ok!\n");
  // A line the worker gets, too long for its console's pipe.
  const int64_t start = Now();
  master.Type(LongRangeLine(100000));
  master.Type("set_pot 0 0 60");
  master.Type(skarvel::testing::kMarkerLine);
  const int64_t wait = PrintedAfter(master, "worker " + worker->Name() + " does not answer\n", start);
  EXPECT_GE(wait, 0) << master.Output();
  EXPECT_LT(wait, kGivenUpWithin);
  EXPECT_TRUE(master.Await(skarvel::testing::kMarkerOutput)) << master.Output();
  EXPECT_NE(master.Output().find("set_range ok!\nERROR: set_range worker " + worker->Name() +
                                 " does not answer\nset_pot ok!\n"),
            std::string::npos)
      << master.Output();
}

// The longest time that the master printed nothing, from now until a line holding
// the text has come; -1 when it did not come within the bound. A line that waits on
// a worker holds the master's output back, so the wait lies within one such silence,
// while the master's own work before and after it does not count.
int64_t LongestSilenceUntil(Master& master, const std::string& text, int milliseconds) {
  const int64_t deadline = Now() + milliseconds;
  int64_t longest = 0;
  for (int64_t last_line = Now();;) {
    const std::optional<std::string> line = master.NextLine(static_cast<int>(std::max<int64_t>(deadline - Now(), 1)));
    if (!line) return -1;
    const int64_t now = Now();
    longest = std::max(longest, now - last_line);
    if (line->find(text) != std::string::npos) return longest;
    last_line = now;
  }
}

// The same worker blocked while the master's scripts build spot after spot, then a
// solve and its stop: the master's wait on it ends one limit after it asked it, after
// which the master goes on alone. The scripts are the master's own work, which a
// loaded machine slows down: they count in no bound but the bound of every wait.
void ConsoleNobodyReadsWhileScriptsRun(const std::string& program) {
  SCOPED_TRACE("console nobody reads, scripts");
  auto worker = skarvel::testing::StartWorkerWithUnreadOutput(program);
  ASSERT_TRUE(worker);
  Master master(program);
  EXPECT_EQ(master.Run("connect_to_workers " + worker->Name() + " 1"), "connect_to_workers ok!\n");
  std::ofstream spot(master.dir().File("spot.txt"));
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) spot << line << "\n";
  spot << "build_tree\n";
  spot.close();
  for (int i = 0; i < 30; ++i) master.Type("load_script spot.txt");
  master.Type("go 5 seconds");
  master.Type("stop");
  master.Type("wait_for_solver");  // the solve's last line comes before the marker
  master.Type(skarvel::testing::kMarkerLine);
  const int64_t wait =
      LongestSilenceUntil(master, "worker " + worker->Name() + " does not answer", 2 * kReplyMilliseconds);
  EXPECT_GE(wait, 0) << master.Output();
  EXPECT_LT(wait, kGivenUpWithin);
  EXPECT_TRUE(master.Await(skarvel::testing::kMarkerOutput, 2 * kReplyMilliseconds)) << master.Output();
  EXPECT_EQ(master.Run("is_ready"), "is_ready ok!\n");
}

// Three workers, connected to a master.
struct ThreeWorkers {
  std::vector<std::unique_ptr<ServerProcess>> workers;
  std::unique_ptr<Master> master;

  explicit ThreeWorkers(const std::string& program) {
    std::string connect = "connect_to_workers";
    for (int i = 0; i < 3; ++i) {
      workers.push_back(StartWorker(program));
      if (!workers.back()) return;
      connect += " " + workers.back()->Name() + " 1";
    }
    master = std::make_unique<Master>(program);
    EXPECT_EQ(master->Run(connect), "connect_to_workers ok!\n");
  }
  ~ThreeWorkers() {
    for (const auto& worker : workers)
      if (worker) ::kill(worker->process.pid(), SIGCONT);
  }
  bool Ready() const { return master != nullptr; }

  // Whether the master has sent something that one of these workers has not read.
  static bool Asked(const std::vector<ServerProcess*>& stopped) {
    for (const ServerProcess* worker : stopped)
      if (skarvel::testing::UnreadBytesAt(worker->port) > 0) return true;
    return false;
  }
  // Waits until the master has asked one of them something, within the bound; the
  // moment, or -1.
  static int64_t AwaitAsked(const std::vector<ServerProcess*>& stopped, int milliseconds) {
    for (const int64_t deadline = Now() + milliseconds; !Asked(stopped);) {
      if (Now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Now();
  }
  // Stops the workers from `first` on, and waits until they are stopped.
  std::vector<ServerProcess*> Stop(size_t first) {
    std::vector<ServerProcess*> stopped;
    for (size_t i = first; i < workers.size(); ++i) {
      EXPECT_EQ(::kill(workers[i]->process.pid(), SIGSTOP), 0);
      EXPECT_TRUE(skarvel::testing::AwaitStopped(workers[i]->process.pid(), kReplyMilliseconds));
      stopped.push_back(workers[i].get());
    }
    return stopped;
  }
  // Expects the master to tell each stopped worker lost within kGivenUpWithin of start.
  void ExpectGivenUpAfter(const std::vector<ServerProcess*>& stopped, int64_t start) {
    for (const ServerProcess* worker : stopped) {
      const int64_t wait = PrintedAfter(*master, "worker " + worker->Name() + " does not answer\n", start);
      EXPECT_GE(wait, 0) << worker->Name() << "\n" << master->Output();
      EXPECT_LT(wait, kGivenUpWithin) << worker->Name();
    }
  }
};

// Three stalled workers and a long line sent on: the master gives them up together,
// one limit after it started to send the line, not one limit after the other.
// Reading and running the line are the master's own work, which a loaded machine
// slows down (a minute or more with sanitizers): they count in no bound here, and the
// wait counts from the first byte sent.
void SeveralStalledWorkers(const std::string& program) {
  SCOPED_TRACE("several stalled workers");
  ThreeWorkers three(program);
  ASSERT_TRUE(three.Ready());
  Master& master = *three.master;
  const std::vector<ServerProcess*> stopped = three.Stop(0);
  const std::string line = LongRangeLine(size_t{60} << 20);  // a line the workers get
  int64_t start = -1;
  {
    // The master takes the line in as slowly as it reads it: typed alongside.
    net::testing::TestThread typist([&] { master.Type(line); });
    start = ThreeWorkers::AwaitAsked(stopped, 5 * kReplyMilliseconds);
  }
  ASSERT_GE(start, 0) << "nothing sent to the stalled workers";
  master.Type(skarvel::testing::kMarkerLine);
  three.ExpectGivenUpAfter(stopped, start);
  EXPECT_TRUE(master.Await(skarvel::testing::kMarkerOutput));
}

// ping with two or all of three workers stopped: it asks them all at once first, so it
// gives every stopped one up one limit after it asked them, not one after the other,
// and tells each; the re-deal after the loss finds none of them left to wait on. The
// worker that answers stays, with its new place.
void PingWithStalledWorkers(const std::string& program, size_t first_stopped) {
  SCOPED_TRACE("ping, workers from " + std::to_string(first_stopped) + " on stopped");
  ThreeWorkers three(program);
  ASSERT_TRUE(three.Ready());
  Master& master = *three.master;
  const std::vector<ServerProcess*> stopped = three.Stop(first_stopped);
  master.Type("ping");
  master.Type(skarvel::testing::kMarkerLine);
  const int64_t start = ThreeWorkers::AwaitAsked(stopped, kReplyMilliseconds);
  ASSERT_GE(start, 0) << "the master asked the stopped workers nothing";
  three.ExpectGivenUpAfter(stopped, start);
  EXPECT_TRUE(master.Await(skarvel::testing::kMarkerOutput)) << master.Output();
  const std::string answer = master.Run("ping");
  if (first_stopped == 0) {
    EXPECT_EQ(answer, "ping ok!\n");
  } else {
    EXPECT_EQ(answer.find("ERROR"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\n0    127.0.0.1"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("\n1    "), std::string::npos) << answer;
  }
}

TEST(StalledWorkerTest, EveryWaitEndsOneSilenceLimitAfterTheWorkerWasAsked) {
  const std::vector<std::string> programs = RunnablePrograms();
  ASSERT_FALSE(programs.empty());
  const std::string& program = programs[0];
  RunSideBySide({
      [&] { LineBeforeStop(program, "", ""); },
      [&] { LineBeforeStop(program, "is_ready", "is_ready ok!\n"); },
      [&] { LineBeforeStop(program, "calc_results", "calc_results "); },
      // A turn node of the checked-down flop: a subgame that the stalled worker owns.
      [&] { LineBeforeStop(program, "show_strategy r:0:c:c:7c", "ERROR: show_strategy "); },
      [&] { TimeLimitedSolve(program); },
      [&] { SlowWorkerIsKept(program); },
      [&] { StallDuringBuild(program); },
      [&] { StallDuringScriptBuild(program); },
      [&] { ConsoleNobodyReads(program, false); },
      [&] { ConsoleNobodyReads(program, true); },
      [&] { ConsoleNobodyReadsWhileScriptsRun(program); },
      [&] { SeveralStalledWorkers(program); },
      [&] { PingWithStalledWorkers(program, 1); },
      [&] { PingWithStalledWorkers(program, 0); },
  });
}

}  // namespace
}  // namespace skarvel::net
