// Many connections over loopback: a command server through 200 client connections
// and 10,000 framed commands, a master through 20 lists of its workers. Every
// command gets its reply, and the processes' resident memory and open descriptors
// stay where they were after the first cycles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"

namespace skarvel::net {
namespace {

using skarvel::testing::MasterProcess;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::ServerProcess;
using skarvel::testing::StartServer;
using testing::Client;
using testing::Frame;
using testing::ReadFrame;

constexpr int kClientCycles = 200;
constexpr int kCommandsPerClient = 50;  // 10,000 commands in all
constexpr int kWorkerCycles = 20;
// Resident memory may grow this much after the warm-up cycles (allocator caches).
constexpr int64_t kRssSlackKb = 8192;

int64_t ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      int64_t kb = 0;
      status >> kb;
      return kb;
    }
    std::getline(status, key);
  }
  return -1;
}

int OpenDescriptors(pid_t pid) {
  DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (directory == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(directory))
    if (entry->d_name[0] != '.') ++count;
  closedir(directory);
  return count;
}

struct Usage {
  int64_t rss_kb;
  int descriptors;
};
Usage UsageOf(pid_t pid) { return {ResidentKb(pid), OpenDescriptors(pid)}; }

void ExpectNoGrowth(const Usage& warm, const Usage& end, const char* what) {
  EXPECT_LE(end.descriptors, warm.descriptors) << what;
  EXPECT_LE(end.rss_kb, warm.rss_kb + kRssSlackKb) << what << ": " << warm.rss_kb << " kB after warm-up";
}

void ExpectStable(const Usage& warm, const Usage& end, const char* what) {
  EXPECT_EQ(end.descriptors, warm.descriptors) << what;
  ExpectNoGrowth(warm, end, what);
}

// The process's usage once its descriptors are back to the warm count, or as it is
// when they are not within the reply bound: a connection its peer has closed is let
// go by the server's accepting thread a moment later, not at once.
Usage SettledUsageOf(pid_t pid, const Usage& warm) {
  const int64_t deadline = skarvel::testing::Now() + skarvel::testing::kReplyMilliseconds;
  Usage usage = UsageOf(pid);
  while (usage.descriptors > warm.descriptors && skarvel::testing::Now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    usage = UsageOf(pid);
  }
  return usage;
}

class SoakTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The programs this test starts keep no freed memory aside (the sanitizer's
  // quarantine would read as growth).
  void SetUp() override { setenv("ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=0", 1); }
};

TEST_P(SoakTest, ServerTakesClientAfterClient) {
  auto server = StartServer(GetParam());
  ASSERT_TRUE(server);
  const pid_t pid = server->process.pid();
  Usage warm{};
  int replies = 0;
  for (int cycle = 0; cycle < kClientCycles; ++cycle) {
    Client client(server->port);
    for (int k = 0; k < kCommandsPerClient; ++k) {
      const std::string value = std::to_string(cycle * kCommandsPerClient + k);
      const std::string command = k % 2 == 0 ? "set_value soak " + value : "get_value soak";
      ASSERT_TRUE(WriteTextMessage(client.socket, MSG_COMMAND, command));
      const Frame frame = ReadFrame(client.socket, skarvel::testing::kReplyMilliseconds);
      ASSERT_TRUE(frame.read) << command;
      ASSERT_EQ(frame.type, MSG_REPLY);
      if (k % 2 == 1) {
        ASSERT_EQ(frame.text, "soak " + std::to_string(cycle * kCommandsPerClient + k - 1) + "\n");
      }
      ++replies;
      // Measured while a client is served, as at the end: the server has closed the
      // connection before this one and holds this one open.
      if (cycle == 20 && k == 0) warm = UsageOf(pid);
    }
  }
  EXPECT_EQ(replies, kClientCycles * kCommandsPerClient);
  // The last client is gone once a new one is served.
  Client last(server->port);
  ASSERT_TRUE(WriteTextMessage(last.socket, MSG_COMMAND, "is_ready"));
  EXPECT_EQ(ReadFrame(last.socket, skarvel::testing::kReplyMilliseconds).text, "is_ready ok!\n");
  ExpectStable(warm, UsageOf(pid), "server");
}

TEST_P(SoakTest, MasterConnectsToItsWorkersAgainAndAgain) {
  // Workers that stay up between masters' connections.
  std::unique_ptr<ServerProcess> workers[2];
  for (auto& worker : workers) {
    worker = StartServer(GetParam(), {"--cmd", "set_threads 1"});
    ASSERT_TRUE(worker);
  }
  MasterProcess master(GetParam());
  Usage warm_master{}, warm_workers[2]{};
  for (int cycle = 0; cycle < kWorkerCycles; ++cycle) {
    if (cycle == 4) {
      warm_master = UsageOf(master.pid());
      for (int w = 0; w < 2; ++w) warm_workers[w] = UsageOf(workers[w]->process.pid());
    }
    // Lists of both workers in either order, which keep their connections, and of the
    // first alone, which closes the second's: the next list connects it again. Cycles
    // 4 and 19, measured, have both.
    std::vector<int> listed = {0, 1};
    if (cycle % 3 == 0) listed = {1, 0};
    if (cycle % 3 == 2) listed = {0};
    std::string line = "connect_to_workers";
    for (int w : listed) line += " " + workers[w]->Name() + " 1";
    ASSERT_EQ(master.Run(line), "connect_to_workers ok!\n") << cycle;
    ASSERT_EQ(master.Run("set_pot 0 0 " + std::to_string(100 + cycle)), "set_pot ok!\n") << cycle;
  }
  ExpectStable(warm_master, UsageOf(master.pid()), "master");
  // A worker the new list names again keeps its connection: the master's probe of its
  // address, closed at once, may still be open on the worker's side for a moment, at
  // the end or at the warm count. So the end count must come down to the warm one,
  // and may be below it when the warm count held a probe.
  for (int w = 0; w < 2; ++w)
    ExpectNoGrowth(warm_workers[w], SettledUsageOf(workers[w]->process.pid(), warm_workers[w]), "worker");
}

INSTANTIATE_TEST_SUITE_P(Programs, SoakTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::net
