// Solving the benchmark spots (bench/spots): iterations per second, and the
// iteration and solving time at which the exploitability first falls below 0.5%,
// 0.3% and 0.1% of the pot, with every thread of the machine and with one, and
// the peak resident memory. The exploitability is measured every few iterations;
// its best-response passes are not counted in the solving time. Each case runs in
// its own child process so that its peak resident size is its own.
// Usage: solver_bench [spot file [threads [iteration cap]]].
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/game_tree.h"
#include "engine/settings.h"
#include "engine/solver_pass.h"
#include "engine/solver_thread.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/averaging.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"

namespace {

using namespace skarvel;
using Clock = std::chrono::steady_clock;

constexpr double kThresholds[] = {0.005, 0.003, 0.001};  // fractions of the pot
constexpr int kDefaultIterationCap = 3000;
constexpr double kTimeCapSeconds = 1800;

std::string SpotPath(const char* name) {
  std::string source = __FILE__;
  return source.substr(0, source.rfind('/')) + "/spots/" + name;
}

bool Run(const std::string& line) {
  frontend::DispatchCommand(frontend::TokenizeLine(line));
  const std::string output = frontend::TakeOutput();
  if (output.find("ERROR") == std::string::npos) return true;
  std::printf("%s", output.c_str());
  return false;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Exploitability checks: often at first, when it falls fast, then every few iterations.
bool CheckDue(int iteration) { return iteration <= 20 ? iteration % 2 == 0 : iteration % 5 == 0; }

int RunCase(const std::string& path, int threads, int iteration_cap) {
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return 1;
  std::ifstream spot(path);
  if (!spot) {
    std::printf("can't open %s\n", path.c_str());
    return 1;
  }
  for (std::string line; std::getline(spot, line);)
    if (!Run(line)) return 1;
  engine::GameTree* tree = engine::game_tree;
  if (tree == nullptr) return 1;

  engine::SetSolverThreads(threads);
  omp_set_num_threads(threads);
  engine::averaging_delay = engine::ChooseAveragingDelay(*tree);
  const auto allocation_start = Clock::now();
  if (!engine::EnsureStorageAllocated(*tree)) {
    std::printf("out of memory\n");
    return 1;
  }
  const double allocation = Seconds(Clock::now() - allocation_start);

  const double pot = frontend::Pot();
  int reached = 0;
  int reached_iteration[3] = {0, 0, 0};
  double reached_seconds[3] = {0, 0, 0};
  double solving = 0, measuring = 0, exploitability = 0;
  while (reached < 3 && tree->iterations < iteration_cap && solving < kTimeCapSeconds) {
    const auto start = Clock::now();
    engine::RunIteration(*tree);
    solving += Seconds(Clock::now() - start);
    if (!CheckDue(tree->iterations)) continue;
    const auto check = Clock::now();
    engine::UpdateResults(*tree);
    measuring += Seconds(Clock::now() - check);
    exploitability = tree->exploitability;
    while (reached < 3 && exploitability < kThresholds[reached] * pot) {
      reached_iteration[reached] = tree->iterations;
      reached_seconds[reached] = solving;
      ++reached;
    }
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const std::string name = path.substr(path.rfind('/') + 1);
  std::printf("%-24s threads %2d  %7.2f it/s  allocation %6.2f s", name.c_str(), threads,
              tree->iterations / solving, allocation);
  for (int k = 0; k < 3; ++k) {
    if (k < reached)
      std::printf("  <%.1f%%: it %4d at %7.2f s", kThresholds[k] * 100, reached_iteration[k], reached_seconds[k]);
    else
      std::printf("  <%.1f%%: not in %d it", kThresholds[k] * 100, tree->iterations);
  }
  std::printf("  final %.3f%%  checks %6.2f s  peak RSS %7.1f MB\n", 100 * exploitability / pot, measuring,
              usage.ru_maxrss / 1024.0);
  std::fflush(stdout);
  return 0;
}

int RunInChild(const std::string& path, int threads, int cap) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) std::_Exit(RunCase(path, threads, cap));
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int all = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (argc > 1) {
    const int threads = argc > 2 ? std::atoi(argv[2]) : all;
    const int cap = argc > 3 ? std::atoi(argv[3]) : kDefaultIterationCap;
    return RunInChild(argv[1], threads, cap);
  }
  int failures = 0;
  for (const char* spot : {"river-td9d6h-qc-3s.txt", "turn-td9d6h-qc.txt", "flop-td9d6h.txt"})
    for (int threads : {all, 1}) failures += RunInChild(SpotPath(spot), threads, kDefaultIterationCap) != 0;
  return failures == 0 ? 0 : 1;
}
