// Solving the benchmark spots (bench/spots) under the performance settings: per case the
// iterations per second, the iteration and solving time at which the exploitability
// first falls below 0.5%, 0.3% and 0.1% of the pot, the peak resident memory, and
// where the update passes' time goes (outside the subgame work: the pass thread's own
// phases, and the team's start, end, waiting and imbalance).
//
// The exploitability is measured every ten iterations; its best-response passes are not
// counted in the solving time (their total is printed as "checks"). Each case runs in
// its own child process, so that its peak resident size is its own, and sets its
// settings through the program's own commands. The machine's load average is printed
// before and after each group.
//
// Usage:
//   solver_bench                 every case of the table below
//   solver_bench GROUP           one group: quick (the defaults on the three spots),
//                                settings, threads, scaling, concurrent, memory, levels
//                                or histograms
//
// The scaling group solves the turn, river and 27-line river spots on 1, 2, 4 and 8
// threads (as many as the machine has), in three rounds that take the thread counts in
// turn; small spots are solved several times per case. It prints the medians, the
// speed-up over one thread and the fastest round's time to 0.3%. The concurrent group
// solves the turn spot on 8 threads alone, then twice at once, in three rounds, and
// prints each solve's time against the one alone. bench/compare_flop.sh compares the
// flop spot's time to 0.3% and peak memory with another build's benchmark.
//
// The levels group solves the flop spot to 0.3% at "fast" and at each compressed level, in
// pairs run one after the other, and prints each level's time per iteration against the
// "fast" run just before it, so that the ratios hold on a loaded machine too.
// The process group (bench/process_group.h) runs the program itself on the spots:
//   solver_bench process [SPOTS [ROUNDS [PROGRAM [PROGRAM]]]]
//
//   solver_bench SPOT [THREADS [ITERATION CAP [COMMAND ...]]]
//                                one spot file, with extra setting commands
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/process_group.h"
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
#include "frontend/tree_state.h"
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
  int repeats = 1;                    // solves of the spot, each on a fresh tree; medians reported
  bool quiet = false;                 // no line per case (the group prints its own table)
};

// What a case reports to the benchmark's process: medians over its solves.
struct Figures {
  double seconds_per_iteration = 0;  // 0: the case failed
  int reached = 0;                   // thresholds reached (in every solve)
  int iterations[3] = {0, 0, 0};
  double seconds[3] = {0, 0, 0};
  double checks = 0;
  double pass_us = 0;     // per update pass: wall time,
  double outside_us = 0;  // outside the subgame work,
  double serial_us = 0;   // on the pass's thread alone (and its processor time)
  double serial_cpu_us = 0;
  double tasks = 0;       // subgame tasks per update pass
  double busy = 0;        // share of the team's time in tasks
  double peak_mb = 0;
};

std::string SpotPath(const std::string& name) {
  return name.find('/') != std::string::npos ? name : bench::SpotFile(name);
}

std::string SpotName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

using bench::Seconds;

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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Builds the spot with the case's settings and allocates its storage; the tree, or
// null when something failed.
engine::GameTree* BuildSpot(const Case& c, const std::string& path, double& allocation) {
  std::ifstream spot(path);
  if (!spot) {
    std::printf("can't open %s\n", path.c_str());
    return nullptr;
  }
  const int threads = c.threads > 0 ? c.threads : AllThreads();
  if (!bench::RunCommand("set_threads " + std::to_string(threads))) return nullptr;
  for (std::string line; std::getline(spot, line);)
    if (!bench::RunCommand(line)) return nullptr;
  for (const std::string& command : c.commands)
    if (!bench::RunCommand(command)) return nullptr;
  if (c.perf_counters && !bench::RunCommand("enable_perf_counters 1")) return nullptr;
  engine::GameTree* tree = engine::game_tree;
  if (tree == nullptr) return nullptr;

  // The solver thread does this before every iteration; here the loop is ours.
  omp_set_num_threads(engine::GetSolverThreads());
  tree->averaging_delay = engine::ChooseAveragingDelay(*tree);
  const auto allocation_start = Clock::now();
  if (!engine::EnsureStorageAllocated(*tree)) {
    std::printf("out of memory\n");
    return nullptr;
  }
  allocation = Seconds(Clock::now() - allocation_start);
  return tree;
}

void AddProfile(engine::PassProfile& sum, const engine::PassProfile& taken) {
  sum.passes += taken.passes;
  sum.tasks += taken.tasks;
  sum.pass_seconds += taken.pass_seconds;
  sum.parallel_seconds += taken.parallel_seconds;
  sum.team_seconds += taken.team_seconds;
  sum.work_seconds += taken.work_seconds;
  sum.work_share_seconds += taken.work_share_seconds;
  sum.serial_cpu_seconds += taken.serial_cpu_seconds;
}

// One solve of the case on a fresh tree.
struct Solve {
  Figures figures;
  double exploitability = 0, allocation = 0;
  int iterations = 0;
  StreamBytes streams;
};

bool SolveOnce(const Case& c, const std::string& path, Solve& out) {
  engine::GameTree* tree = BuildSpot(c, path, out.allocation);
  if (tree == nullptr) return false;
  const double pot = frontend::TreePot();
  Figures& f = out.figures;
  double solving = 0, measuring = 0;
  engine::PassProfile passes;
  engine::TakePassProfile();
  while (f.reached < c.thresholds && tree->iterations < c.iteration_cap && solving < kTimeCapSeconds) {
    const auto start = Clock::now();
    engine::RunIteration(*tree);
    solving += Seconds(Clock::now() - start);
    AddProfile(passes, engine::TakePassProfile());
    if (tree->iterations % kCheckEvery != 0) continue;
    const auto check = Clock::now();
    engine::UpdateResults(*tree);
    engine::TakePassProfile();
    measuring += Seconds(Clock::now() - check);
    out.exploitability = tree->exploitability;
    while (f.reached < c.thresholds && out.exploitability < kThresholds[f.reached] * pot) {
      f.iterations[f.reached] = tree->iterations;
      f.seconds[f.reached] = solving;
      ++f.reached;
    }
  }
  out.iterations = tree->iterations;
  f.seconds_per_iteration = tree->iterations > 0 ? solving / tree->iterations : 0;
  f.checks = measuring;
  if (passes.passes > 0) {
    f.pass_us = 1e6 * passes.pass_seconds / passes.passes;
    f.outside_us = 1e6 * passes.OutsideWorkPerPass();
    f.serial_us = 1e6 * (passes.pass_seconds - passes.parallel_seconds) / passes.passes;
    f.serial_cpu_us = 1e6 * passes.serial_cpu_seconds / passes.passes;
    f.tasks = static_cast<double>(passes.tasks) / passes.passes;
    f.busy = passes.team_seconds > 0 ? passes.work_seconds / passes.team_seconds : 0;
  }
  out.streams = CodedStreamBytes(*tree);
  return true;
}

// The medians of the solves, field by field.
Figures MedianFigures(const std::vector<Solve>& solves) {
  Figures m;
  auto median = [&](auto field) {
    std::vector<double> values;
    for (const Solve& solve : solves) values.push_back(field(solve.figures));
    return Median(values);
  };
  m.seconds_per_iteration = median([](const Figures& f) { return f.seconds_per_iteration; });
  m.reached = 3;
  for (const Solve& solve : solves) m.reached = std::min(m.reached, solve.figures.reached);
  for (int k = 0; k < m.reached; ++k) {
    m.iterations[k] = static_cast<int>(median([k](const Figures& f) { return f.iterations[k]; }));
    m.seconds[k] = median([k](const Figures& f) { return f.seconds[k]; });
  }
  m.checks = median([](const Figures& f) { return f.checks; });
  m.pass_us = median([](const Figures& f) { return f.pass_us; });
  m.outside_us = median([](const Figures& f) { return f.outside_us; });
  m.serial_us = median([](const Figures& f) { return f.serial_us; });
  m.serial_cpu_us = median([](const Figures& f) { return f.serial_cpu_us; });
  m.tasks = median([](const Figures& f) { return f.tasks; });
  m.busy = median([](const Figures& f) { return f.busy; });
  return m;
}

// Runs the case's solves and prints its line; its medians (seconds_per_iteration 0
// when it failed).
Figures RunCase(const Case& c) {
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return {};
  const std::string path = SpotPath(c.spot);
  std::vector<Solve> solves;
  for (int r = 0; r < std::max(c.repeats, 1); ++r) {
    Solve solve;
    if (!SolveOnce(c, path, solve)) return {};
    solves.push_back(solve);
  }
  Figures m = MedianFigures(solves);
  m.peak_mb = bench::PeakResidentMiB();
  if (c.quiet) return m;

  const Solve& last = solves.back();
  const int threads = c.threads > 0 ? c.threads : AllThreads();
  std::printf("%-24s %-22s %2d thr %8.2f it/s  alloc %5.2f s", SpotName(path).c_str(), c.label.c_str(), threads,
              m.seconds_per_iteration > 0 ? 1 / m.seconds_per_iteration : 0.0, last.allocation);
  for (int k = 0; k < 3; ++k) {
    if (k < m.reached)
      std::printf(" | <%.1f%%: it %4d %7.3f s", kThresholds[k] * 100, m.iterations[k], m.seconds[k]);
    else
      std::printf(" | <%.1f%%: not in %4d it  ", kThresholds[k] * 100, last.iterations);
  }
  std::printf(" | final %.3f%%  checks %6.2f s  peak RSS %7.1f MB\n", 100 * last.exploitability / frontend::TreePot(),
              m.checks, m.peak_mb);
  if (m.pass_us > 0)
    std::printf("%-24s %-22s        update passes: %.1f us each, %.1f us outside subgame work, %.1f us serial"
                " (%.1f us processor time); %.0f tasks per pass, team busy %.0f%%%s\n",
                "", "", m.pass_us, m.outside_us, m.serial_us, m.serial_cpu_us, m.tasks, 100 * m.busy,
                c.repeats > 1 ? (" (medians of " + std::to_string(c.repeats) + " solves)").c_str() : "");
  if (last.streams.allocated > 0)
    std::printf("%-24s %-22s        river streams: coded %8.1f MB, allocated %8.1f MB\n", "", "",
                last.streams.coded / 1048576.0, last.streams.allocated / 1048576.0);
  if (c.perf_counters) {
    frontend::DispatchCommand(frontend::TokenizeLine("show_perf_counters"));
    std::printf("%s\n", frontend::TakeOutput().c_str());
  }
  std::fflush(stdout);
  return m;
}

// A case running in a child process.
struct Child {
  pid_t pid = -1;
  int channel = -1;
};

Child StartChild(const Case& c) {
  std::fflush(stdout);
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    const Figures figures = RunCase(c);
    const ssize_t written = write(channel[1], &figures, sizeof figures);
    std::fflush(stdout);  // _Exit does not flush: a failed case's message would be lost
    std::_Exit(written == sizeof figures && figures.seconds_per_iteration > 0 ? 0 : 1);
  }
  close(channel[1]);
  if (pid < 0) {
    close(channel[0]);
    return {};
  }
  return {pid, channel[0]};
}

// The child's figures (seconds_per_iteration 0 when it failed).
Figures FinishChild(const Child& child) {
  if (child.pid < 0) return {};
  Figures figures;
  if (read(child.channel, &figures, sizeof figures) != sizeof figures) figures = Figures{};
  close(child.channel);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? figures : Figures{};
}

Figures RunInChild(const Case& c) { return FinishChild(StartChild(c)); }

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

// Thread counts of the scaling and concurrent groups, as far as the machine has them.
std::vector<int> ScalingThreads() {
  std::vector<int> counts;
  for (int threads : {1, 2, 4, 8})
    if (threads <= AllThreads()) counts.push_back(threads);
  return counts;
}

constexpr const char* kScalingSpots[] = {"turn-td9d6h-qc.txt", "river-td9d6h-qc-3s.txt", "river-td9d6h-qc-3s-27.txt"};
constexpr int kRounds = 3;

// Solves per case: a river solve takes milliseconds.
int RepeatsFor(const std::string& spot) { return spot.rfind("river", 0) == 0 ? 15 : 3; }

// Medians over the rounds, field by field.
Figures RoundMedians(const std::vector<Figures>& rounds) {
  std::vector<Solve> solves;
  for (const Figures& figures : rounds) {
    Solve solve;
    solve.figures = figures;
    solves.push_back(solve);
  }
  return MedianFigures(solves);
}

bool RunScaling() {
  const std::vector<int> counts = ScalingThreads();
  const size_t spots = std::size(kScalingSpots);
  std::vector<std::vector<std::vector<Figures>>> results(spots, std::vector<std::vector<Figures>>(counts.size()));
  bool ok = true;
  for (int round = 0; round < kRounds; ++round)
    for (size_t s = 0; s < spots; ++s)
      for (size_t t = 0; t < counts.size(); ++t) {
        Case c{kScalingSpots[s], "round " + std::to_string(round + 1), counts[t], kDefaultIterationCap, {}};
        c.repeats = RepeatsFor(c.spot);
        const Figures figures = RunInChild(c);
        ok = ok && figures.seconds_per_iteration > 0;
        results[s][t].push_back(figures);
      }
  std::printf("\nscaling: medians of %d rounds; time and iterations to each threshold; speed-up of the time to"
              " 0.3%% over one thread;\nper update pass: wall time, time outside the subgame work, time on the pass's"
              " thread alone (and its processor time)\n",
              kRounds);
  std::printf("%-26s %3s %10s %16s %16s %16s %8s %9s %9s %9s %9s %9s %5s\n", "spot", "thr", "it/s", "0.5%: it / s",
              "0.3%: it / s", "0.1%: it / s", "speed-up", "best 0.3%", "pass us", "outside", "serial", "(cpu)", "busy");
  for (size_t s = 0; s < spots; ++s) {
    double one = 0;
    for (size_t t = 0; t < counts.size(); ++t) {
      const Figures m = RoundMedians(results[s][t]);
      if (counts[t] == 1 && m.reached > 1) one = m.seconds[1];
      std::printf("%-26s %3d %10.1f", kScalingSpots[s], counts[t],
                  m.seconds_per_iteration > 0 ? 1 / m.seconds_per_iteration : 0.0);
      for (int k = 0; k < 3; ++k)
        if (k < m.reached)
          std::printf(" %5d / %8.4f", m.iterations[k], m.seconds[k]);
        else
          std::printf(" %16s", "not reached");
      const double speed_up = m.reached > 1 && m.seconds[1] > 0 && one > 0 ? one / m.seconds[1] : 0;
      double best = 0;  // the fastest round's time to 0.3%: the least disturbed by other processes
      for (const Figures& round : results[s][t])
        if (round.reached > 1 && (best == 0 || round.seconds[1] < best)) best = round.seconds[1];
      std::printf(" %7.2fx %9.4f %9.1f %9.1f %9.1f %9.1f %4.0f%%\n", speed_up, best, m.pass_us, m.outside_us,
                  m.serial_us, m.serial_cpu_us, 100 * m.busy);
    }
  }
  return ok;
}

bool RunConcurrent() {
  const int threads = std::min(8, AllThreads());
  Case c{"turn-td9d6h-qc.txt", "alone", threads, kDefaultIterationCap, {}};
  c.repeats = 3;
  c.thresholds = 2;
  Case together = c;
  together.label = "two at once";
  std::vector<double> alone_seconds, together_seconds, ratios;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    const Figures alone = RunInChild(c);
    const Child first = StartChild(together), second = StartChild(together);
    const Figures a = FinishChild(first), b = FinishChild(second);
    ok = ok && alone.reached >= 2 && a.reached >= 2 && b.reached >= 2;
    if (!ok) break;
    alone_seconds.push_back(alone.seconds[1]);
    for (const Figures& f : {a, b}) {
      together_seconds.push_back(f.seconds[1]);
      ratios.push_back(f.seconds[1] / alone.seconds[1]);
    }
  }
  if (!ok) return false;
  std::printf("\nconcurrent: the turn spot to 0.3%% on %d threads, medians of %d rounds: alone %.3f s; two solves at"
              " once %.3f s each (the slower %.3f s), %.2fx the one alone (the worst round %.2fx)\n",
              threads, kRounds, Median(alone_seconds), Median(together_seconds),
              *std::max_element(together_seconds.begin(), together_seconds.end()), Median(ratios),
              *std::max_element(ratios.begin(), ratios.end()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Case> cases;
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "process") return bench::RunProcessGroup(std::vector<std::string>(argv + 2, argv + argc)) ? 0 : 1;
  auto add = [&cases](const std::vector<Case>& group) { cases.insert(cases.end(), group.begin(), group.end()); };
  if (first.empty() || first == "quick") add(DefaultCases());
  if (first.empty() || first == "settings") add(SettingCases());
  if (first.empty() || first == "threads") add(ThreadCases());
  if (first.empty() || first == "memory") add(MemoryCases());
  if (first.empty() || first == "levels") add(LevelCases());
  if (first.empty() || first == "histograms") add(HistogramCases());
  const bool scaling = first.empty() || first == "scaling";
  const bool concurrent = first.empty() || first == "concurrent";
  if (cases.empty() && !scaling && !concurrent) {
    Case c{first, "as given", argc > 2 ? std::atoi(argv[2]) : 0, argc > 3 ? std::atoi(argv[3]) : kDefaultIterationCap,
           {}};
    for (int k = 4; k < argc; ++k) c.commands.push_back(argv[k]);
    if (!c.commands.empty()) c.label = c.commands.front();
    cases.push_back(c);
  }
  std::printf("solver benchmark, %s program, %d processors; exploitability measured every %d iterations;"
              " load average %s\n",
              SKARVEL_AVX512 ? "AVX-512" : "AVX2", AllThreads(), kCheckEvery, LoadAverage().c_str());
  int failures = 0;
  double previous = 0;
  for (const Case& c : cases) {
    const double seconds = RunInChild(c).seconds_per_iteration;
    failures += seconds <= 0;
    if (c.pair_with_previous && seconds > 0 && previous > 0)
      std::printf("%-24s %-22s        time per iteration %.3f s, %.2fx the fast run before it\n", "",
                  c.label.c_str(), seconds, seconds / previous);
    previous = seconds;
  }
  if (scaling) failures += !RunScaling();
  if (concurrent) failures += !RunConcurrent();
  std::printf("load average %s\n", LoadAverage().c_str());
  return failures == 0 ? 0 : 1;
}
