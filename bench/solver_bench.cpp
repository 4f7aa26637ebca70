// Solving the benchmark spots (bench/spots) under the performance settings: per case the
// iterations per second, the iteration and solving time at which the exploitability
// first falls below 0.5%, 0.3% and 0.1% of the pot, and the peak resident memory.
//
// The exploitability is measured every ten iterations; its best-response passes are not
// counted in the solving time (their total is printed as "checks"). Each case runs in
// its own child process, so that its peak resident size is its own, and sets its
// settings through the program's own commands.
//
// Usage:
//   solver_bench                 every case of the table below
//   solver_bench GROUP           one group: quick (the defaults on the three spots),
//                                settings, threads, memory, levels or histograms
//
// The levels group solves the flop spot to 0.3% at "fast" and at each compressed level, in
// pairs run one after the other, and prints each level's time per iteration against the
// "fast" run just before it, so that the ratios hold on a loaded machine too.
//   solver_bench SPOT [THREADS [ITERATION CAP [COMMAND ...]]]
//                                one spot file, with extra setting commands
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
#include "engine/pass_profile.h"
#include "engine/settings.h"
#include "engine/solver_pass.h"
#include "engine/solver_thread.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/averaging.h"
#include "storage/compressed_river_storage.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"

namespace {

using namespace skarvel;
using Clock = std::chrono::steady_clock;

constexpr double kThresholds[] = {0.005, 0.003, 0.001};  // fractions of the pot
constexpr int kCheckEvery = 10;
constexpr int kDefaultIterationCap = 2200;  // the iteration cap of the "fast" compression
constexpr double kTimeCapSeconds = 1800;

struct Case {
  std::string spot;                   // file name under bench/spots, or a path
  std::string label;                  // the setting, for the table
  int threads;                        // 0: every processor
  int iteration_cap;                  // below kDefaultIterationCap for memory-only cases
  std::vector<std::string> commands;  // setting commands, after the spot is built
  bool perf_counters = false;         // print the kernel histograms after the solve
  int thresholds = 3;                 // stop once this many thresholds are reached
  bool pair_with_previous = false;    // print the time per iteration against the case before
};

std::string SpotPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string source = __FILE__;
  return source.substr(0, source.rfind('/')) + "/spots/" + name;
}

std::string SpotName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool Run(const std::string& line) {
  frontend::DispatchCommand(frontend::TokenizeLine(line));
  const std::string output = frontend::TakeOutput();
  if (output.find("ERROR") == std::string::npos) return true;
  std::printf("%s: %s", line.c_str(), output.c_str());
  return false;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int AllThreads() { return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); }

struct StreamBytes {
  int64_t coded = 0, allocated = 0;
};

// The bytes of the coded river storages' streams.
StreamBytes CodedStreamBytes(const engine::GameTree& tree) {
  StreamBytes bytes;
  for (const engine::GameNode& node : tree.nodes)
    for (const auto* storage : {node.regret_storage.get(), node.average_storage.get()})
      if (auto* coded = dynamic_cast<const storage::CompressedRiverStorage*>(storage)) {
        bytes.coded += coded->CodedBytes();
        bytes.allocated += coded->StreamAllocatedBytes();
      }
  return bytes;
}

// Seconds per iteration of the case, or 0 when it failed.
double RunCase(const Case& c) {
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return 0;
  const std::string path = SpotPath(c.spot);
  std::ifstream spot(path);
  if (!spot) {
    std::printf("can't open %s\n", path.c_str());
    return 0;
  }
  const int threads = c.threads > 0 ? c.threads : AllThreads();
  if (!Run("set_threads " + std::to_string(threads))) return 0;
  for (std::string line; std::getline(spot, line);)
    if (!Run(line)) return 0;
  for (const std::string& command : c.commands)
    if (!Run(command)) return 0;
  if (c.perf_counters && !Run("enable_perf_counters 1")) return 0;
  engine::GameTree* tree = engine::game_tree;
  if (tree == nullptr) return 0;

  // The solver thread does this before every iteration; here the loop is ours.
  omp_set_num_threads(engine::GetSolverThreads());
  engine::averaging_delay = engine::ChooseAveragingDelay(*tree);
  const auto allocation_start = Clock::now();
  if (!engine::EnsureStorageAllocated(*tree)) {
    std::printf("out of memory\n");
    return 0;
  }
  const double allocation = Seconds(Clock::now() - allocation_start);

  const double pot = frontend::Pot();
  int reached = 0;
  int reached_iteration[3] = {0, 0, 0};
  double reached_seconds[3] = {0, 0, 0};
  double solving = 0, measuring = 0, exploitability = 0;
  engine::PassProfile passes;
  engine::TakePassProfile();
  while (reached < c.thresholds && tree->iterations < c.iteration_cap && solving < kTimeCapSeconds) {
    const auto start = Clock::now();
    engine::RunIteration(*tree);
    solving += Seconds(Clock::now() - start);
    const engine::PassProfile taken = engine::TakePassProfile();
    passes.passes += taken.passes;
    passes.tasks += taken.tasks;
    passes.pass_seconds += taken.pass_seconds;
    passes.parallel_seconds += taken.parallel_seconds;
    passes.team_seconds += taken.team_seconds;
    passes.work_seconds += taken.work_seconds;
    passes.work_share_seconds += taken.work_share_seconds;
    if (tree->iterations % kCheckEvery != 0) continue;
    const auto check = Clock::now();
    engine::UpdateResults(*tree);
    engine::TakePassProfile();
    measuring += Seconds(Clock::now() - check);
    exploitability = tree->exploitability;
    while (reached < c.thresholds && exploitability < kThresholds[reached] * pot) {
      reached_iteration[reached] = tree->iterations;
      reached_seconds[reached] = solving;
      ++reached;
    }
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-24s %-22s %2d thr %8.2f it/s  alloc %5.2f s", SpotName(path).c_str(), c.label.c_str(), threads,
              tree->iterations / solving, allocation);
  for (int k = 0; k < 3; ++k) {
    if (k < reached)
      std::printf(" | <%.1f%%: it %4d %7.2f s", kThresholds[k] * 100, reached_iteration[k], reached_seconds[k]);
    else
      std::printf(" | <%.1f%%: not in %4d it  ", kThresholds[k] * 100, tree->iterations);
  }
  std::printf(" | final %.3f%%  checks %6.2f s  peak RSS %7.1f MB\n", 100 * exploitability / pot, measuring,
              usage.ru_maxrss / 1024.0);
  if (passes.passes > 0)
    std::printf("%-24s %-22s        update passes: %.1f us each, %.1f us outside subgame work, %.1f us serial;"
                " %.0f tasks per pass, team busy %.0f%%\n",
                "", "", 1e6 * passes.pass_seconds / passes.passes, 1e6 * passes.OutsideWorkPerPass(),
                1e6 * (passes.pass_seconds - passes.parallel_seconds) / passes.passes,
                static_cast<double>(passes.tasks) / passes.passes,
                passes.team_seconds > 0 ? 100 * passes.work_seconds / passes.team_seconds : 0.0);
  const StreamBytes streams = CodedStreamBytes(*tree);
  if (streams.allocated > 0)
    std::printf("%-24s %-22s        river streams: coded %8.1f MB, allocated %8.1f MB\n", "", "",
                streams.coded / 1048576.0, streams.allocated / 1048576.0);
  if (c.perf_counters) {
    frontend::DispatchCommand(frontend::TokenizeLine("show_perf_counters"));
    std::printf("%s\n", frontend::TakeOutput().c_str());
  }
  std::fflush(stdout);
  return tree->iterations > 0 ? solving / tree->iterations : 0;
}

// Runs the case in a child process; its seconds per iteration, 0 when it failed.
double RunInChild(const Case& c) {
  std::fflush(stdout);
  int channel[2];
  if (pipe(channel) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const double seconds = RunCase(c);
    const ssize_t written = write(channel[1], &seconds, sizeof seconds);
    std::_Exit(written == sizeof seconds && seconds > 0 ? 0 : 1);
  }
  close(channel[1]);
  double seconds = 0;
  if (read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = 0;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : 0;
}


constexpr const char* kSpots[] = {"river-td9d6h-qc-3s.txt", "turn-td9d6h-qc.txt", "flop-td9d6h.txt"};

std::vector<Case> DefaultCases() {
  std::vector<Case> cases;
  for (const char* spot : kSpots) cases.push_back({spot, "defaults", 0, kDefaultIterationCap, {}});
  return cases;
}

// Each setting changed on its own.
std::vector<Case> SettingCases() {
  std::vector<Case> cases;
  for (const char* spot : kSpots) {
    cases.push_back({spot, "simd level 1", 0, kDefaultIterationCap, {"set_simd_level 1"}});
    for (int mode = 0; mode <= 2; ++mode)
      cases.push_back({spot, "eval mode " + std::to_string(mode), 0, kDefaultIterationCap,
                       {"set_eval_mode " + std::to_string(mode)}});
    for (int mode = 0; mode <= 1; ++mode)
      cases.push_back({spot, "prefetch mode " + std::to_string(mode), 0, kDefaultIterationCap,
                       {"set_prefetch_mode " + std::to_string(mode)}});
  }
  return cases;
}

std::vector<Case> ThreadCases() {
  std::vector<Case> cases;
  const int all = AllThreads();
  for (const char* spot : kSpots)
    for (int threads : {4, 2, 1})
      if (threads < all) cases.push_back({spot, "defaults", threads, kDefaultIterationCap, {}});
  return cases;
}

constexpr const char* kLevels[] = {"none", "fast", "low", "medium", "high", "max"};

// "none" keeps float strategy sums on the river; 70 iterations take the solve past the
// averaging delay, when the sums are first written.
std::vector<Case> MemoryCases() {
  std::vector<Case> cases;
  for (const char* level : kLevels)
    cases.push_back({"flop-td9d6h.txt", std::string("compression ") + level, 0, 70,
                     {std::string("set_compression ") + level}});
  return cases;
}

// Each compressed level to 0.3% of the pot, right after a "fast" run to compare with.
std::vector<Case> LevelCases() {
  std::vector<Case> cases;
  for (const char* level : {"low", "medium", "high", "max"}) {
    Case fast{"flop-td9d6h.txt", "compression fast", 0, kDefaultIterationCap, {"set_compression fast"}};
    fast.thresholds = 2;
    Case coded{"flop-td9d6h.txt", std::string("compression ") + level, 0, 9000,
               {std::string("set_compression ") + level}};
    coded.thresholds = 2;
    coded.pair_with_previous = true;
    cases.push_back(fast);
    cases.push_back(coded);
  }
  return cases;
}

// Runs of their own: counting costs time.
std::vector<Case> HistogramCases() {
  return {{"river-td9d6h-qc-3s.txt", "perf counters", 0, 200, {}, true},
          {"turn-td9d6h-qc.txt", "perf counters", 0, 200, {}, true},
          {"flop-td9d6h.txt", "perf counters", 0, 100, {}, true}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases;
  const std::string first = argc > 1 ? argv[1] : "";
  auto add = [&cases](const std::vector<Case>& group) { cases.insert(cases.end(), group.begin(), group.end()); };
  if (first.empty() || first == "quick") add(DefaultCases());
  if (first.empty() || first == "settings") add(SettingCases());
  if (first.empty() || first == "threads") add(ThreadCases());
  if (first.empty() || first == "memory") add(MemoryCases());
  if (first.empty() || first == "levels") add(LevelCases());
  if (first.empty() || first == "histograms") add(HistogramCases());
  if (cases.empty()) {
    Case c{first, "as given", argc > 2 ? std::atoi(argv[2]) : 0, argc > 3 ? std::atoi(argv[3]) : kDefaultIterationCap,
           {}};
    for (int k = 4; k < argc; ++k) c.commands.push_back(argv[k]);
    if (!c.commands.empty()) c.label = c.commands.front();
    cases.push_back(c);
  }
  std::printf("solver benchmark, %s program, %d processors; exploitability measured every %d iterations\n",
              SKARVEL_AVX512 ? "AVX-512" : "AVX2", AllThreads(), kCheckEvery);
  int failures = 0;
  double previous = 0;
  for (const Case& c : cases) {
    const double seconds = RunInChild(c);
    failures += seconds <= 0;
    if (c.pair_with_previous && seconds > 0 && previous > 0)
      std::printf("%-24s %-22s        time per iteration %.3f s, %.2fx the fast run before it\n", "",
                  c.label.c_str(), seconds, seconds / previous);
    previous = seconds;
  }
  return failures == 0 ? 0 : 1;
}
