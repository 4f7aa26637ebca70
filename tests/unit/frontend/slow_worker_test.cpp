// A worker on a slow or shared core: its pass lasts longer than the master's silence
// limit, but it shows that the pass moves on, so the master keeps it, also when a
// stop comes in the middle of the pass. The master runs in this process with a short
// silence limit; the worker is the real program, slowed down by being stopped most of
// the time (as a core shared with many busy processes would).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "unit/frontend/master_fixture.h"
#include "unit/net/process_support.h"

namespace skarvel::frontend {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSilenceLimit = std::chrono::milliseconds(2500);

// Lets the process run `run` out of every `period`, until destroyed.
class DutyCycle {
 public:
  DutyCycle(pid_t pid, std::chrono::milliseconds run, std::chrono::milliseconds period)
      : thread_([=, this] {
          while (!done_.load()) {
            ::kill(pid, SIGSTOP);
            std::this_thread::sleep_for(period - run);
            ::kill(pid, SIGCONT);
            std::this_thread::sleep_for(run);
          }
        }) {}
  ~DutyCycle() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The processor time the process has used so far; -1 when the system does not tell.
std::chrono::milliseconds ProcessorTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), {});
  const size_t name_end = stat.rfind(')');  // the name may hold blanks
  if (name_end == std::string::npos) return std::chrono::milliseconds(-1);
  std::istringstream fields(stat.substr(name_end + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;  // state ... cmajflt
  int64_t user = 0, system = 0;
  if (!(fields >> user >> system)) return std::chrono::milliseconds(-1);
  return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

class SlowWorkerTest : public MasterTest {
 protected:
  void SetUp() override {
    MasterTest::SetUp();
    SetWorkerSilenceLimit(kSilenceLimit);
  }
};

TEST_F(SlowWorkerTest, PassLongerThanTheSilenceLimitIsKeptThroughAStop) {
  auto worker = skarvel::testing::StartServer(skarvel::testing::RunnablePrograms().front(), {"--cmd", "set_threads 1"});
  ASSERT_TRUE(worker);
  ASSERT_EQ(Run({"connect_to_workers", worker->Name(), "1"}), "connect_to_workers ok!\n");
  // The flop benchmark spot: a pass of the worker's subgames takes a few tenths of a
  // second on one thread at full speed.
  const std::string spot = std::string(SKARVEL_SOURCE_DIR) + "/bench/spots/flop-td9d6h.txt";
  const std::string loaded = Console("load_script " + spot);
  ASSERT_EQ(loaded.find("ERROR"), std::string::npos) << loaded;
  ASSERT_NE(Console("go 1 steps block").find("go ok!"), std::string::npos);  // storages allocated
  // A pass at full speed, then slowed down so that a pass takes about twice the limit.
  const auto passes_of = [](const std::function<void()>& solve) {
    ResetWorkerTraffic();
    const Clock::time_point start = Clock::now();
    solve();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const uint64_t passes = CopyWorkerTraffic().requests;
    EXPECT_GT(passes, 0u);
    return passes > 0 ? took / static_cast<int64_t>(passes) : took;
  };
  const std::chrono::milliseconds fast_pass = passes_of([] { Console("go 1 steps block"); });
  constexpr auto kPeriod = std::chrono::milliseconds(200);
  const auto run = std::max(std::chrono::milliseconds(2), kPeriod * fast_pass.count() / (2 * kSilenceLimit.count()));

  std::chrono::milliseconds slow_pass{0};
  {
    DutyCycle slow(worker->process.pid(), run, kPeriod);
    slow_pass = passes_of([&] {
      const pid_t pid = worker->process.pid();
      ASSERT_EQ(Console("go"), "go ok!\n");
      // The stop comes in the middle of the first pass: once the worker has done a
      // quarter of a pass's work (an idle worker uses no processor time to speak of).
      const std::chrono::milliseconds before = ProcessorTime(pid);
      ASSERT_GE(before.count(), 0) << "no processor time of the worker";
      const auto worked = [&] { return ProcessorTime(pid) - before >= fast_pass / 4; };
      for (const int64_t deadline = skarvel::testing::Now() + skarvel::testing::kReplyMilliseconds;
           !worked() && skarvel::testing::Now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(worked()) << "the worker did not work on a pass";
      EXPECT_EQ(Console("stop"), "stop ok!\n");
      EXPECT_EQ(Console("wait_for_solver"), "");
    });
  }
  // The master's own part of a pass is small: the worker's passes took longer than
  // the limit on average, so at least one of them did.
  EXPECT_GT(slow_pass, kSilenceLimit) << "a pass at full speed took " << fast_pass.count() << " ms";
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_TRUE(WorkerConnections()[0]->Connected());
  EXPECT_FALSE(WorkerConnections()[0]->GivenUp());
  // The solve goes on with the worker.
  const std::string solved = Console("go 1 steps block");
  EXPECT_NE(solved.find("go ok!"), std::string::npos) << solved;
  EXPECT_EQ(solved.find("ERROR"), std::string::npos) << solved;
}

}  // namespace
}  // namespace skarvel::frontend
