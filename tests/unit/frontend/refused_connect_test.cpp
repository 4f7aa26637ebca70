// A connect_to_workers that fails changes nothing: the old worker keeps its
// connection and the share of the subgames it holds, the tree stays solvable, and
// the master answers as it did. A new list that names a worker of the old list again,
// at the same address or another, is taken over the connection the master has to it,
// whoever waits behind that one. The master runs in this process; the workers are
// real programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/workers.h"
#include "net/tcp/remote_client.h"
#include "unit/frontend/master_fixture.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::ServerProcess;

// Long enough that a loaded machine never reaches it before a worker speaks: a
// master that waits for the limit fails on its message, not on time.
constexpr std::chrono::milliseconds kSilenceLimit{10000};

// A node after the turn card: its subgame lies on a worker.
constexpr const char* kWorkerQuery = "show_strategy_pp r:0:c:c:Qh";

std::string Port(const ServerProcess& worker) { return std::to_string(worker.port); }

// The second worker of a refused list, set up to refuse it, and what the master says.
struct Refusal {
  const char* name;
  // Readies the second worker (another one it needs comes along); the words of the
  // new list that name it, and the error that connect_to_workers gives.
  std::function<std::pair<std::string, std::string>(ServerProcess& second, ServerProcess& third,
                                                    std::unique_ptr<net::RemoteClient>& holder)>
      arrange;
};
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

const std::string kError = "ERROR: connect_to_workers ";

const Refusal kRefusals[] = {
    {"Busy",
     [](ServerProcess& second, ServerProcess&, std::unique_ptr<net::RemoteClient>& holder) {
       holder = net::ConnectRemoteClient("127.0.0.1", second.port, nullptr);
       EXPECT_TRUE(holder && holder->Request("is_ready", nullptr).text.find("ready") != std::string::npos);
       return std::pair(second.Name() + " 1", kError + "worker " + second.Name() + " is busy with another client (" +
                                                  (holder ? holder->LocalAddress() : "") + ")\n");
     }},
    {"ListedTwice",
     [](ServerProcess& second, ServerProcess&, std::unique_ptr<net::RemoteClient>&) {
       const std::string other = "127.0.0.2:" + Port(second);
       return std::pair(second.Name() + " 1 " + other + " 1",
                        kError + "worker " + other + " is listed twice (also as " + second.Name() + ")\n");
     }},
    {"NotListening",
     [](ServerProcess&, ServerProcess&, std::unique_ptr<net::RemoteClient>&) {
       const std::string closed = "127.0.0.1:" + std::to_string(skarvel::testing::FreePort());
       return std::pair(closed + " 1", kError + "can't connect to worker " + closed + " (Connection refused)\n");
     }},
    {"InitWorkerRefused",
     [](ServerProcess& second, ServerProcess& third, std::unique_ptr<net::RemoteClient>&) {
       // A master itself, which cannot be a worker.
       EXPECT_NE(skarvel::testing::RunOnServer(second.port, "connect_to_workers " + third.Name() + " 1")
                     .value_or("")
                     .find("connect_to_workers ok!"),
                 std::string::npos);
       return std::pair(second.Name() + " 1",
                        kError + "worker " + second.Name() + " refused init_worker: a master can't be a worker\n");
     }},
    {"Silent",
     [](ServerProcess& second, ServerProcess&, std::unique_ptr<net::RemoteClient>&) {
       EXPECT_EQ(::kill(second.process.pid(), SIGSTOP), 0);
       EXPECT_TRUE(skarvel::testing::AwaitStopped(second.process.pid(), skarvel::testing::kStartMilliseconds));
       return std::pair(second.Name() + " 1", kError + "worker " + second.Name() + " does not answer\n");
     }},
};

class RefusedConnectTest : public MasterTest {
 protected:
  void SetUp() override {
    MasterTest::SetUp();
    SetWorkerSilenceLimit(kSilenceLimit);
    program_ = skarvel::testing::RunnablePrograms().front();
  }
  void TearDown() override {
    for (const std::unique_ptr<ServerProcess>& worker : workers_)
      if (worker) ::kill(worker->process.pid(), SIGCONT);
    MasterTest::TearDown();
  }

  // Workers that outlive their clients; false when one did not start.
  bool StartWorkers(int count) {
    for (int i = 0; i < count; ++i) {
      workers_.push_back(skarvel::testing::StartServer(program_, {"--cmd", "set_threads 1"}));
      if (!workers_.back()) return false;
    }
    return true;
  }

  // The small flop spot built and solved a few steps on the workers connected.
  static void BuildAndSolve() {
    for (const std::string& line : skarvel::testing::SmallFlopSpot()) {
      const std::string output = Console(line);
      EXPECT_EQ(output.find("ERROR"), std::string::npos) << line.substr(0, 30) << ": " << output;
    }
    EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
    ExpectSolves("go 4 steps block");
  }

  static void ExpectSolves(const std::string& go) {
    const std::string output = Console(go);
    EXPECT_NE(output.find("go ok!"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  }

  // What the master answers of the tree: its figures, and strategies of a subgame
  // that a worker holds.
  static std::string Answers() { return Console("calc_results") + Console(kWorkerQuery); }

  // A worker of the list was lost: the tree dealt to it is refused until built again,
  // and then solves and answers on the workers that are left.
  static void ExpectTreeBuiltAgainAfterALoss() {
  EXPECT_EQ(Console("go 2 steps block"),
            "ERROR: go tree built or loaded before a worker was lost: build or load it again\n");
  EXPECT_EQ(Console("build_tree"), "build_tree ok!\n");
  ExpectSolves("go 3 steps block");
  const std::string answers = Answers();
  EXPECT_EQ(answers.find("ERROR"), std::string::npos) << answers;
  }

  std::string program_;
  std::vector<std::unique_ptr<ServerProcess>> workers_;
};

class RefusedListTest : public RefusedConnectTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedListTest, LeavesTheOldWorkersAndTheirTree) {
  ASSERT_TRUE(StartWorkers(3));
  ServerProcess& kept = *workers_[0];
  ASSERT_EQ(Console("connect_to_workers " + kept.Name() + " 1"), "connect_to_workers ok!\n");
  BuildAndSolve();
  const std::string before = Answers();
  ASSERT_EQ(before.find("ERROR"), std::string::npos) << before;

  std::unique_ptr<net::RemoteClient> holder;
  const auto [listed, error] = GetParam().arrange(*workers_[1], *workers_[2], holder);
  EXPECT_EQ(Console("connect_to_workers " + kept.Name() + " 1 " + listed), error);

  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_EQ(WorkerConnections()[0]->Name(), kept.Name());
  EXPECT_TRUE(WorkerConnections()[0]->Connected());
  // The same figures, and the worker still holds its share of the tree.
  EXPECT_EQ(Answers(), before);
  ExpectSolves("go 5 steps block");
  const std::string after = Console(kWorkerQuery);
  EXPECT_EQ(after.find("ERROR"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedListTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A worker of the old list named again, at its own address among new workers, or at
// another address of it alone: the list takes it over the connection it already has.
TEST_F(RefusedConnectTest, WorkersOfTheOldListAreTakenAgain) {
  ASSERT_TRUE(StartWorkers(2));
  ServerProcess& first = *workers_[0];
  ServerProcess& second = *workers_[1];
  ASSERT_EQ(Console("connect_to_workers " + first.Name() + " 1"), "connect_to_workers ok!\n");
  const std::string connection = WorkerConnections()[0]->LocalAddress();
  BuildAndSolve();
  const std::vector<std::string> lists = {
      "connect_to_workers " + second.Name() + " 1 " + first.Name() + " 2",
      "connect_to_workers 127.0.0.2:" + Port(first) + " 1",
  };
  for (const std::string& line : lists) {
    EXPECT_EQ(Console(line), "connect_to_workers ok!\n") << line;
    BuildAndSolve();
    const std::string answers = Answers();
    EXPECT_EQ(answers.find("ERROR"), std::string::npos) << line << ": " << answers;
  }
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_EQ(Workers()[0].host, "127.0.0.2");
  EXPECT_EQ(WorkerConnections()[0]->LocalAddress(), connection);
}

// A worker of the old list named twice in the new one, once at another address of it:
// the new list is refused at once, before the old one is closed.
TEST_F(RefusedConnectTest, AnOldWorkerNamedTwiceLeavesTheOldList) {
  ASSERT_TRUE(StartWorkers(2));
  ServerProcess& kept = *workers_[0];
  ServerProcess& other = *workers_[1];
  const std::string old_list = kept.Name() + " 1 " + other.Name() + " 1";
  ASSERT_EQ(Console("connect_to_workers " + old_list), "connect_to_workers ok!\n");
  BuildAndSolve();
  const std::string before = Answers();
  ASSERT_EQ(before.find("ERROR"), std::string::npos) << before;
  const std::string again = "127.0.0.2:" + Port(kept);
  for (const std::string& list : {old_list + " " + again + " 1", again + " 1 " + old_list}) {
    SCOPED_TRACE(list);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Console("connect_to_workers " + list),
              kError + "worker " + again + " is listed twice (also as " + kept.Name() + ")\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kSilenceLimit / 2);
    ASSERT_EQ(Workers().size(), 2u);
    EXPECT_EQ(Answers(), before);
  }
  ExpectSolves("go 3 steps block");
}

// A worker of the old list named again, once at its own address and once at another,
// is refused at once, not after the silence limit: the connection at the other
// address is told that the worker serves the master's own connection.
TEST_F(RefusedConnectTest, AnOldWorkerAlsoAtAnotherAddressIsNamedAtOnce) {
  ASSERT_TRUE(StartWorkers(1));
  ServerProcess& worker = *workers_[0];
  const std::string other = "127.0.0.2:" + Port(worker);
  ASSERT_EQ(Console("connect_to_workers " + worker.Name() + " 1"), "connect_to_workers ok!\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Console("connect_to_workers " + worker.Name() + " 1 " + other + " 1"),
            kError + "worker " + other + " is listed twice (also as " + worker.Name() + ")\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSilenceLimit / 2);
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_TRUE(WorkerConnections()[0]->Connected());
}

// A plain client that waits for a worker of the list, behind the master's connection:
// a new list that names the worker again takes it over that connection (a new one
// would wait behind the client too). A new worker that refuses leaves the old list,
// its shares and its tree as they were; one that accepts makes the new list, which
// solves once the spot is set again. The client waits on meanwhile.
TEST_F(RefusedConnectTest, AWorkerWithAClientWaitingKeepsItsConnection) {
  ASSERT_TRUE(StartWorkers(3));
  ServerProcess& first = *workers_[0];
  ASSERT_EQ(Console("connect_to_workers " + first.Name() + " 1"), "connect_to_workers ok!\n");
  BuildAndSolve();
  net::RemoteClient* const connection = WorkerConnections()[0];
  std::unique_ptr<net::RemoteClient> waiting = net::ConnectRemoteClient("127.0.0.1", first.port, nullptr);
  ASSERT_TRUE(waiting);
  for (const int64_t deadline = skarvel::testing::Now() + skarvel::testing::kReplyMilliseconds;
       waiting->BusyWith().empty() && skarvel::testing::Now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(waiting->BusyWith(), connection->LocalAddress());

  const std::string before = Answers();
  ASSERT_EQ(before.find("ERROR"), std::string::npos) << before;
  std::unique_ptr<net::RemoteClient> holder = net::ConnectRemoteClient("127.0.0.1", workers_[2]->port, nullptr);
  ASSERT_TRUE(holder && holder->Request("is_ready", nullptr).text.find("ready") != std::string::npos);
  EXPECT_EQ(Console("connect_to_workers " + first.Name() + " 1 " + workers_[2]->Name() + " 1"),
            kError + "worker " + workers_[2]->Name() + " is busy with another client (" + holder->LocalAddress() +
                ")\n");
  ASSERT_EQ(WorkerConnections(), std::vector<net::RemoteClient*>{connection});
  EXPECT_EQ(Answers(), before);
  ExpectSolves("go 5 steps block");

  EXPECT_EQ(Console("connect_to_workers " + first.Name() + " 1 " + workers_[1]->Name() + " 1"),
            "connect_to_workers ok!\n");
  ASSERT_EQ(Workers().size(), 2u);
  EXPECT_EQ(WorkerConnections()[0], connection);
  const std::string ping = Console("ping");
  EXPECT_EQ(ping.find("ERROR"), std::string::npos) << ping;
  EXPECT_NE(ping.find("\n1    127.0.0.1"), std::string::npos) << ping;
  BuildAndSolve();
  const std::string answers = Answers();
  EXPECT_EQ(answers.find("ERROR"), std::string::npos) << answers;
  EXPECT_EQ(waiting->BusyWith(), connection->LocalAddress());
}

// A worker of the old list that has stalled, named again: it is found silent with the
// new workers' answers, and is the list's only loss. The line tells it once, drops it
// and gives the others their new places; the new workers are let go.
TEST_F(RefusedConnectTest, AStalledWorkerOfTheOldListIsItsOnlyLoss) {
  ASSERT_TRUE(StartWorkers(3));
  ServerProcess& stalled = *workers_[0];
  ServerProcess& other = *workers_[1];
  ASSERT_EQ(Console("connect_to_workers " + stalled.Name() + " 1 " + other.Name() + " 1"),
            "connect_to_workers ok!\n");
  BuildAndSolve();
  ASSERT_EQ(::kill(stalled.process.pid(), SIGSTOP), 0);
  ASSERT_TRUE(skarvel::testing::AwaitStopped(stalled.process.pid(), skarvel::testing::kStartMilliseconds));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Console("connect_to_workers " + stalled.Name() + " 1 " + workers_[2]->Name() + " 1"),
            kError + "worker " + stalled.Name() + " does not answer\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSilenceLimit * 3 / 2);
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_EQ(WorkerConnections()[0]->Name(), other.Name());
  ExpectTreeBuiltAgainAfterALoss();
  // The new worker was let go: it serves a plain client.
  EXPECT_EQ(skarvel::testing::RunOnServer(workers_[2]->port, "is_ready"), "is_ready ok!\n");
}

// Workers of the old list that stall before a new list is refused, by where the new
// list names them: each is told once by the line, which waits on them together, once
// (a loss of the old list re-deals it: a stalled worker not asked before the re-deal
// would be waited on a second time), and the list goes on with the workers that answer.
struct StalledOldWorkers {
  const char* name;
  std::vector<size_t> stopped;  // of workers 0-2 on the old list, and 3, new
  // The new list, from the workers' names and the other address of worker 0.
  std::function<std::string(const std::vector<std::string>& names, const std::string& other)> list;
  size_t left;  // the workers that the old list keeps: the last ones of 0-2
};
void PrintTo(const StalledOldWorkers& stalled, std::ostream* out) { *out << stalled.name; }

const StalledOldWorkers kStalledOldWorkers[] = {
    {"KeptAndUnlisted", {0, 1}, [](const auto& names, const auto&) { return names[1] + " 1 " + names[2] + " 1"; }, 1},
    {"KeptAndAtAnotherAddress",
     {0, 1},
     [](const auto& names, const auto& other) { return other + " 1 " + names[1] + " 1 " + names[2] + " 1"; },
     1},
    {"NewAndUnlisted",
     {0, 3},
     [](const auto& names, const auto&) { return names[1] + " 1 " + names[2] + " 1 " + names[3] + " 1"; },
     2},
};

class StalledOldWorkersTest : public RefusedConnectTest, public ::testing::WithParamInterface<StalledOldWorkers> {};

TEST_P(StalledOldWorkersTest, AreWaitedOnOnceAndToldOnce) {
  ASSERT_TRUE(StartWorkers(4));
  std::vector<std::string> names;
  for (const std::unique_ptr<ServerProcess>& worker : workers_) names.push_back(worker->Name());
  ASSERT_EQ(Console("connect_to_workers " + names[0] + " 1 " + names[1] + " 1 " + names[2] + " 1"),
            "connect_to_workers ok!\n");
  BuildAndSolve();
  for (const size_t i : GetParam().stopped) {
    ASSERT_EQ(::kill(workers_[i]->process.pid(), SIGSTOP), 0);
    ASSERT_TRUE(skarvel::testing::AwaitStopped(workers_[i]->process.pid(), skarvel::testing::kStartMilliseconds));
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string output = Console("connect_to_workers " + GetParam().list(names, "127.0.0.2:" + Port(*workers_[0])));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSilenceLimit * 3 / 2) << output;
  for (const size_t i : GetParam().stopped) {
    if (i == 3) continue;  // not on the old list
    const std::string told = "worker " + names[i] + " does not answer\n";
    const size_t at = output.find(told);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(told, at + 1), std::string::npos) << output;
  }
  for (const size_t i : GetParam().stopped) ::kill(workers_[i]->process.pid(), SIGCONT);
  ASSERT_EQ(Workers().size(), GetParam().left);
  for (size_t i = 0; i < GetParam().left; ++i)
    EXPECT_EQ(WorkerConnections()[i]->Name(), names[3 - GetParam().left + i]);
  ExpectTreeBuiltAgainAfterALoss();
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledOldWorkersTest, ::testing::ValuesIn(kStalledOldWorkers),
                         [](const ::testing::TestParamInfo<StalledOldWorkers>& info) {
                           return std::string(info.param.name);
                         });

// A worker of the old list that stalled and is left off the new list fails nothing:
// the new list is taken once the line has given it up with the rest of the old list.
TEST_F(RefusedConnectTest, AStalledWorkerLeftOffTheNewListFailsNothing) {
  ASSERT_TRUE(StartWorkers(3));
  ServerProcess& stalled = *workers_[0];
  ASSERT_EQ(Console("connect_to_workers " + stalled.Name() + " 1 " + workers_[1]->Name() + " 1"),
            "connect_to_workers ok!\n");
  BuildAndSolve();
  ASSERT_EQ(::kill(stalled.process.pid(), SIGSTOP), 0);
  ASSERT_TRUE(skarvel::testing::AwaitStopped(stalled.process.pid(), skarvel::testing::kStartMilliseconds));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Console("connect_to_workers " + workers_[1]->Name() + " 1 " + workers_[2]->Name() + " 1"),
            "connect_to_workers ok!\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSilenceLimit * 3 / 2);
  ::kill(stalled.process.pid(), SIGCONT);
  ASSERT_EQ(Workers().size(), 2u);
  BuildAndSolve();
  const std::string answers = Answers();
  EXPECT_EQ(answers.find("ERROR"), std::string::npos) << answers;
}

// A worker of the list that is out of step, with no line yet to drop it, is not taken
// again by a new list that names it, at its own address or another: a new place would
// not bring back what it missed. The line fails naming it and drops it; the worker then
// serves a new connection.
TEST_F(RefusedConnectTest, AnOutOfStepWorkerIsNotKept) {
  ASSERT_TRUE(StartWorkers(2));
  ServerProcess& first = *workers_[0];
  ServerProcess& second = *workers_[1];
  const std::string line = "connect_to_workers " + first.Name() + " 1 " + second.Name() + " 1";
  for (const std::string& again : {second.Name(), "127.0.0.2:" + Port(second)}) {
    SCOPED_TRACE(again);
    ASSERT_EQ(Console(line), "connect_to_workers ok!\n");
    BuildAndSolve();
    MarkWorkerOutOfStep(second.Name(), "it failed a pass");
    EXPECT_EQ(Console("connect_to_workers " + first.Name() + " 1 " + again + " 1"),
              kError + "worker " + second.Name() + " is out of step (it failed a pass)\n");
    ASSERT_EQ(Workers().size(), 1u);
    EXPECT_EQ(Workers()[0].port, first.port);
  }
  EXPECT_EQ(Console(line), "connect_to_workers ok!\n");
  ASSERT_EQ(Workers().size(), 2u);
  BuildAndSolve();
  const std::string answers = Answers();
  EXPECT_EQ(answers.find("ERROR"), std::string::npos) << answers;
}

}  // namespace
}  // namespace skarvel::frontend
