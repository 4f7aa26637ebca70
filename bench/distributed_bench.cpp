// Solving the flop spot (bench/spots/flop-td9d6h.txt) on loopback workers: the master
// alone with 8 threads, two workers of 4 threads, one worker of 8. Per setup, rounds
// interleaved: the median seconds per iteration of `go 20 steps block` (after one
// iteration that allocates the storage), the bytes the master sends and receives per
// iteration (compressed and raw, every worker's copy counted), those of one progress
// check (two best-response passes), and the exploitability after the 21 iterations.
// A fourth setup solves alone with phase 1 on reaches that took the workers' 16-bit
// round trip: one worker must match it exactly. With "accuracy" it then solves the spot to 0.3% of the pot alone and on the two
// workers.
//
// The workers are this build's own program (build/apps/skarvel_<isa>), started on
// free ports and killed by their process ids at the end.
//
// Usage: distributed_bench [ROUNDS [accuracy]]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/distributed/remote_subgames.h"
#include "engine/settings.h"
#include "engine/solver_results.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"
#include "frontend/solver_reports.h"
#include "frontend/text_utils.h"
#include "frontend/workers.h"

extern char** environ;

namespace {

using namespace skarvel;
using Clock = std::chrono::steady_clock;

constexpr int kTimedSteps = 20;

// The program of this build, beside the bench's directory.
std::string ProgramPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  const std::string dir = self.substr(0, self.rfind('/'));
  return dir + "/../apps/skarvel_" + (SKARVEL_AVX512 ? "avx512" : "avx2");
}

uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

bool Listening(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

struct Worker {
  pid_t pid = -1;
  uint16_t port = 0;
};

// A worker with its thread count, in server mode without --exit (the master
// reconnects between setups); its output is dropped.
Worker StartWorker(int threads) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    Worker worker;
    worker.port = FreePort();
    const std::string program = ProgramPath(), port = std::to_string(worker.port),
                      command = "set_threads " + std::to_string(threads);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--server"),
                            const_cast<char*>("--port"), const_cast<char*>(port.c_str()),
                            const_cast<char*>("--cmd"), const_cast<char*>(command.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawn(&worker.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) break;
    for (int wait = 0; wait < 1000; ++wait) {
      if (Listening(worker.port)) return worker;
      if (::waitpid(worker.pid, nullptr, WNOHANG) == worker.pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(worker.pid, SIGKILL);
    ::waitpid(worker.pid, nullptr, 0);
  }
  std::fprintf(stderr, "can't start a worker (%s)\n", ProgramPath().c_str());
  std::exit(1);
}

// A console line: run here, sent on to the workers, its output written.
void Console(const std::string& line) {
  const std::vector<std::string> words = frontend::TokenizeLine(line);
  if (words.empty()) return;
  frontend::RunAndForward(words);
  const std::string output = frontend::TakeOutput();
  if (output.find("ERROR") != std::string::npos) std::printf("%s: %s", line.substr(0, 40).c_str(), output.c_str());
}

struct Setup {
  const char* label;
  std::vector<Worker> workers;
  bool quantized = false;  // alone, with phase 1 on the workers' 16-bit reaches
};

struct Measure {
  double seconds_per_iteration = 0;
  frontend::WorkerTraffic iteration;  // per iteration
  frontend::WorkerTraffic check;      // one progress check
  double exploitability = 0;          // % of the pot
};

void ConnectAndBuild(const Setup& setup) {
  std::string connect = "connect_to_workers";
  for (const Worker& worker : setup.workers) connect += " 127.0.0.1:" + std::to_string(worker.port) + " 1";
  if (setup.workers.empty())
    frontend::DisconnectWorkers();
  else
    Console(connect);
  std::ifstream spot(bench::SpotFile("flop-td9d6h.txt"));
  for (std::string line; std::getline(spot, line);)
    if (!line.empty() && line[0] != '#') Console(line);
  Console("set_info_freq 100000");
  Console("build_tree");
}

frontend::WorkerTraffic PerIteration(frontend::WorkerTraffic t, int iterations) {
  return {t.requests / iterations, t.sent_raw / iterations, t.sent_compressed / iterations, t.received_raw / iterations,
          t.received_compressed / iterations};
}

Measure Run(const Setup& setup) {
  engine::SetLocalReachQuantization(setup.quantized);
  ConnectAndBuild(setup);
  Console("go 1 steps block");
  frontend::ResetWorkerTraffic();
  const Clock::time_point start = Clock::now();
  Console("go " + std::to_string(kTimedSteps) + " steps block");
  Measure m;
  m.seconds_per_iteration = std::chrono::duration<double>(Clock::now() - start).count() / kTimedSteps;
  m.iteration = PerIteration(frontend::CopyWorkerTraffic(), kTimedSteps);
  frontend::ResetWorkerTraffic();
  engine::SolverStats stats;
  engine::ComputeResults(stats);
  m.check = frontend::CopyWorkerTraffic();
  m.exploitability = stats.exploitability / frontend::TreePot() * 100;
  return m;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void SolveToAccuracy(const Setup& setup) {
  ConnectAndBuild(setup);
  Console("set_info_freq 25");  // the accuracy is checked with the progress reports
  Console("set_accuracy 0.003 fraction");
  const Clock::time_point start = Clock::now();
  Console("go 0 block");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  engine::SolverStats stats;
  engine::ComputeResults(stats);
  std::printf("%-16s %6d iterations %8.1f s  exploitable for %.4f (%.3f%% of the pot)  EV OOP %.3f EV IP %.3f\n",
              setup.label, stats.iteration, seconds, stats.exploitability,
              stats.exploitability / frontend::TreePot() * 100, stats.value[0] + 0.5 * frontend::TreePot(),
              stats.value[1] + 0.5 * frontend::TreePot());
  Console("set_accuracy 0");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bool accuracy = argc > 2 && std::string(argv[2]) == "accuracy";
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return 1;
  frontend::InstallSolverReports();
  frontend::InstallWorkerTransport();
  engine::progress_bar_enabled = false;

  std::vector<Setup> setups = {{"alone, 8", {}},
                               {"2 workers of 4", {StartWorker(4), StartWorker(4)}},
                               {"1 worker of 8", {StartWorker(8)}},
                               {"alone, 16-bit", {}, true}};
  engine::SetSolverThreads(8);
  std::printf("flop spot, %d rounds of go %d steps block (after one iteration), program %s\n", rounds, kTimedSteps,
              ProgramPath().c_str());
  std::vector<std::vector<double>> seconds(setups.size());
  std::vector<Measure> last(setups.size());
  for (int round = 0; round < rounds; ++round)
    for (size_t s = 0; s < setups.size(); ++s) {
      last[s] = Run(setups[s]);
      seconds[s].push_back(last[s].seconds_per_iteration);
    }
  const double alone = Median(seconds[0]);
  std::printf("%-16s %9s %6s %11s %11s %11s %11s %12s %12s %9s\n", "setup", "s/iter", "x", "sent KB", "(raw)",
              "recv KB", "(raw)", "check KB", "(raw)", "expl %pot");
  for (size_t s = 0; s < setups.size(); ++s) {
    const Measure& m = last[s];
    const double median = Median(seconds[s]);
    std::printf("%-16s %9.4f %6.2f %11.1f %11.1f %11.1f %11.1f %12.1f %12.1f %9.4f\n", setups[s].label, median,
                median / alone, m.iteration.sent_compressed / 1024.0, m.iteration.sent_raw / 1024.0,
                m.iteration.received_compressed / 1024.0, m.iteration.received_raw / 1024.0,
                (m.check.sent_compressed + m.check.received_compressed) / 1024.0,
                (m.check.sent_raw + m.check.received_raw) / 1024.0, m.exploitability);
  }
  if (accuracy) {
    SolveToAccuracy(setups[0]);
    SolveToAccuracy(setups[1]);
  }
  frontend::DisconnectWorkers();
  for (const Setup& setup : setups)
    for (const Worker& worker : setup.workers) {
      ::kill(worker.pid, SIGKILL);
      ::waitpid(worker.pid, nullptr, 0);
    }
  std::fflush(stdout);
  std::_Exit(0);
}
