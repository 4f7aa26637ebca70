// Forgetting streets of the flop benchmark spot, solved to 0.5% of the pot at one
// compression level: resident memory before and after `forget rivers` and `forget
// turns` (with the memory counters' share of the forgotten streets), the iterations
// and time of on-demand re-solves of river and turn subgames at a re-solve target of
// 0.5% of the pot, and the wall and CPU time of `solve_all_splits` against the
// solve's own time for as many iterations and against go's measured right after.
//
// Each level runs in its own child process, so that its memory is its own.
//
// The resolve mode times turn re-solves alone: the spot solved on THREADS threads,
// turns forgotten, then ROUNDS rounds of the same forced turn re-solves, each round
// on 1 thread and on THREADS threads in alternating order; per thread count the
// mean and worst time of each round (with the mean share of making the storages)
// and their medians over the rounds, the iterations and summed exploitability,
// which are the same at every thread count, and the team limit after each round
// (a busy machine lowers it: see team_region.h).
//
// Usage:
//   forget_bench                                   levels none and fast, every processor
//   forget_bench LEVEL [THREADS]                   one level
//   forget_bench resolve LEVEL [THREADS] [ROUNDS]  turn re-solves (default 5 rounds)
#include <malloc.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/forgotten_streets.h"
#include "engine/game_tree.h"
#include "engine/pass_profile.h"
#include "engine/settings.h"
#include "engine/solver_pass.h"
#include "engine/solver_thread.h"
#include "engine/storage_alloc.h"
#include "engine/subgame_resolve.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/team_region.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"
#include "frontend/text_utils.h"

namespace {

using namespace skarvel;
using namespace skarvel::bench;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 0.005;  // of the pot: the solve's accuracy and the re-solve target
constexpr int kCheckEvery = 10;
constexpr int kIterationCap = 2200;
constexpr int kRiverSamples = 40;
constexpr int kTurnSamples = 6;
constexpr int kTimedTurnSamples = 12;

struct Timing {
  double wall = 0;
  double cpu = 0;
};

double MB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// Resident memory after a forget, as the program leaves it and after the C heap
// has given its free pages back.
void PrintMemory(const char* what, double before, uint64_t counted) {
  const double after = ResidentMiB();
  malloc_trim(0);
  const double trimmed = ResidentMiB();
  std::printf("  %-14s resident %8.1f -> %8.1f MB (%8.1f after malloc_trim); counters of the forgotten streets %8.1f MB\n",
              what, before, after, trimmed, MB(counted));
}

// The split roots of a street: decision nodes whose parent lies on an earlier street.
std::vector<int32_t> SplitRoots(const engine::GameTree& tree, int street) {
  std::vector<int32_t> roots;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const engine::GameNode& node = tree.nodes[i];
    if (node.IsDecision() && node.street == street && node.parent_node && node.parent_node->street < street)
      roots.push_back(static_cast<int32_t>(i));
  }
  return roots;
}

// On-demand re-solves of `samples` subgames spread over the street's split roots and cards.
void ResolveSamples(engine::GameTree& tree, int street, int samples) {
  const std::vector<int32_t> roots = SplitRoots(tree, street);
  const int turns = static_cast<int>(tree.board_tables->turns.size());
  double total_seconds = 0, worst_seconds = 0;
  int total_iterations = 0, worst_iterations = 0;
  double total_explo = 0;
  for (int k = 0; k < samples; ++k) {
    const int32_t root = roots[(static_cast<size_t>(k) * 7919) % roots.size()];
    const int turn = (k * 13) % turns;
    const int rivers = static_cast<int>(tree.board_tables->turns[turn].rivers.size());
    const int river = street == 3 ? (k * 31) % rivers : -1;
    const auto start = Clock::now();
    engine::SubgameSolve solve;
    {
      std::lock_guard lock(engine::solver_mutex);
      if (!engine::AllocateNodeStorage(tree, root, false)) {
        std::printf("  out of memory\n");
        return;
      }
      solve = engine::SolveSubgameLocked(tree, root, turn, river, false);
    }
    const double seconds = Seconds(Clock::now() - start);
    total_seconds += seconds;
    worst_seconds = std::max(worst_seconds, seconds);
    total_iterations += solve.iterations;
    worst_iterations = std::max(worst_iterations, solve.iterations);
    total_explo += solve.exploitability;
  }
  std::printf("  %s re-solves (%d of %zu roots' subgames): iterations mean %.1f worst %d; time mean %.3f s worst %.3f s;"
              " exploitability mean %.4f\n",
              street == 3 ? "river" : "turn", samples, roots.size(), double(total_iterations) / samples,
              worst_iterations, total_seconds / samples, worst_seconds, total_explo / samples);
}

double Exploitability(engine::GameTree& tree) {
  tree.results_iteration = -1;
  engine::UpdateResults(tree);
  return tree.exploitability;
}

// solve_all_splits for the street, against the solve's own time for as many
// iterations, and against go's time for as many iterations measured right after
// (over kGoSample iterations, under the machine's load of that moment).
constexpr int kGoSample = 10;

void SolveAllSplits(engine::GameTree& tree, const char* street, const Timing& solve) {
  const int iterations = tree.iterations;
  const auto start = Clock::now();
  const double start_cpu = CpuSeconds();
  if (!RunCommand(std::string("solve_all_splits ") + street)) return;
  const Timing splits{Seconds(Clock::now() - start), CpuSeconds() - start_cpu};
  const double pot = frontend::TreePot();
  const double after = 100 * Exploitability(tree) / pot;
  const auto go_start = Clock::now();
  const double go_start_cpu = CpuSeconds();
  for (int k = 0; k < kGoSample; ++k) engine::RunIteration(tree);
  const double scale = static_cast<double>(iterations) / kGoSample;
  const Timing go{Seconds(Clock::now() - go_start) * scale, (CpuSeconds() - go_start_cpu) * scale};
  std::printf("  solve_all_splits %-6s %d iterations: wall %7.2f s, cpu %8.2f s; go for as many: in the solve wall"
              " %7.2f s cpu %8.2f s, measured after it wall %7.2f s cpu %8.2f s (cpu ratio %.2f, %.2f);"
              " exploitability after %.3f%% of the pot\n",
              street, iterations, splits.wall, splits.cpu, solve.wall, solve.cpu, go.wall, go.cpu,
              splits.cpu / solve.cpu, splits.cpu / go.cpu, after);
}

// Sets up the spot at the compression level and solves it on `threads` threads to
// the target; null when that fails.
engine::GameTree* SolveSpot(const std::string& level, int threads, Timing& solving) {
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return nullptr;
  std::ifstream spot(SpotFile("flop-td9d6h.txt"));
  if (!spot) {
    std::printf("can't open %s\n", SpotFile("flop-td9d6h.txt").c_str());
    return nullptr;
  }
  if (!RunCommand("set_threads " + std::to_string(threads)) || !RunCommand("set_compression " + level)) return nullptr;
  for (std::string line; std::getline(spot, line);)
    if (!RunCommand(line)) return nullptr;
  const std::string target = std::to_string(kTarget);
  if (!RunCommand("set_accuracy " + target + " fraction") || !RunCommand("set_recalc_accuracy " + target + " " + target + " " + target))
    return nullptr;
  engine::GameTree* tree = engine::game_tree;
  if (tree == nullptr) return nullptr;
  omp_set_num_threads(engine::GetSolverThreads());
  tree->averaging_delay = engine::ChooseAveragingDelay(*tree);
  if (!engine::EnsureStorageAllocated(*tree)) {
    std::printf("out of memory\n");
    return nullptr;
  }

  const double pot = frontend::TreePot();
  double exploitability = 1e30;
  while (exploitability >= kTarget * pot && tree->iterations < kIterationCap) {
    const auto start = Clock::now();
    const double start_cpu = CpuSeconds();
    engine::RunIteration(*tree);
    solving.wall += Seconds(Clock::now() - start);
    solving.cpu += CpuSeconds() - start_cpu;
    if (tree->iterations % kCheckEvery == 0) exploitability = Exploitability(*tree);
  }
  std::printf("compression %s, %d threads: solved to %.3f%% of the pot in %d iterations, wall %.2f s, cpu %.2f s\n",
              level.c_str(), threads, 100 * exploitability / pot, tree->iterations, solving.wall, solving.cpu);
  return tree;
}

int RunLevel(const std::string& level, int threads) {
  Timing solving;
  engine::GameTree* tree = SolveSpot(level, threads, solving);
  if (tree == nullptr) return 1;

  const engine::MemoryCounters counters = engine::TreeMemoryCounters(*tree);
  std::printf("  memory counters: flop %.1f MB, turn %.1f MB, river %.1f MB\n", MB(counters.bytes[1]),
              MB(counters.bytes[2]), MB(counters.bytes[3]));
  double before = ResidentMiB();
  if (!RunCommand("forget rivers")) return 1;
  PrintMemory("forget rivers", before, counters.bytes[3]);
  ResolveSamples(*tree, 3, kRiverSamples);
  if (!RunCommand("rebuild_forgotten_streets")) return 1;
  SolveAllSplits(*tree, "rivers", solving);

  before = ResidentMiB();
  if (!RunCommand("forget turns")) return 1;
  PrintMemory("forget turns", before, counters.bytes[2] + counters.bytes[3]);
  ResolveSamples(*tree, 2, kTurnSamples);
  if (!RunCommand("rebuild_forgotten_streets")) return 1;
  SolveAllSplits(*tree, "turns", solving);
  std::fflush(stdout);
  return 0;
}

struct TurnSample {
  int32_t root;
  int turn;
};

// Turn subgames spread over the split roots and turn cards, as ResolveSamples picks them.
std::vector<TurnSample> TurnSamples(const engine::GameTree& tree, int samples) {
  const std::vector<int32_t> roots = SplitRoots(tree, 2);
  const int turns = static_cast<int>(tree.board_tables->turns.size());
  std::vector<TurnSample> picked;
  for (int k = 0; k < samples; ++k)
    picked.push_back({roots[(static_cast<size_t>(k) * 7919) % roots.size()], (k * 13) % turns});
  return picked;
}

struct ResolveRound {
  std::vector<double> seconds;  // per sample
  double allocation = 0;        // summed seconds of making the samples' storages
  int iterations = 0;
  double exploitability = 0;  // summed over the samples
  engine::PassProfile profile;  // of the parallel regions
};

// Each sample re-solved from fresh storages on `threads` threads; false when the
// storage cannot be allocated.
bool TimeResolves(engine::GameTree& tree, const std::vector<TurnSample>& samples, int threads, ResolveRound& round) {
  if (!RunCommand("set_threads " + std::to_string(threads))) return false;
  omp_set_num_threads(threads);
  engine::TakePassProfile();
  for (const TurnSample& sample : samples) {
    const auto start = Clock::now();
    std::lock_guard lock(engine::solver_mutex);
    if (!engine::AllocateNodeStorage(tree, sample.root, true)) return false;
    round.allocation += Seconds(Clock::now() - start);
    const engine::SubgameSolve solve = engine::SolveSubgameLocked(tree, sample.root, sample.turn, -1, true);
    round.seconds.push_back(Seconds(Clock::now() - start));
    round.iterations += solve.iterations;
    round.exploitability += solve.exploitability;
  }
  round.profile = engine::TakePassProfile();
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

int RunResolveRounds(const std::string& level, int threads, int rounds) {
  Timing solving;
  engine::GameTree* tree = SolveSpot(level, threads, solving);
  if (tree == nullptr) return 1;
  if (!RunCommand("forget turns")) return 1;
  const std::vector<TurnSample> samples = TurnSamples(*tree, kTimedTurnSamples);
  const int counts[2] = {1, threads};
  std::vector<double> means[2], worsts[2];
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const int which = (r % 2 == 0) ? k : 1 - k;
      ResolveRound round;
      if (!TimeResolves(*tree, samples, counts[which], round)) {
        std::printf("  out of memory\n");
        return 1;
      }
      double sum = 0, worst = 0;
      for (double seconds : round.seconds) {
        sum += seconds;
        worst = std::max(worst, seconds);
      }
      means[which].push_back(sum / static_cast<double>(samples.size()));
      worsts[which].push_back(worst);
      const engine::PassProfile& regions = round.profile;
      std::printf("  round %d, %d thread(s): %zu turn re-solves, time mean %.3f s (storage %.3f s) worst %.3f s;"
                  " iterations %d, exploitability sum %.9g; team limit after it %d\n",
                  r + 1, counts[which], samples.size(), means[which].back(),
                  round.allocation / static_cast<double>(samples.size()), worsts[which].back(), round.iterations,
                  round.exploitability, std::min(engine::TeamLimit(), threads));
      if (regions.parallel_seconds > 0)
        std::printf("    parallel regions: wall %.3f s a re-solve, mean team %.2f threads, busy %.0f%% of the team's"
                    " time\n",
                    regions.parallel_seconds / static_cast<double>(samples.size()),
                    regions.team_seconds / regions.parallel_seconds,
                    100 * regions.work_seconds / regions.team_seconds);
      std::fflush(stdout);
    }
  }
  for (int which = 0; which < 2; ++which)
    std::printf("  median of %d rounds, %d thread(s): turn re-solve time mean %.3f s worst %.3f s\n", rounds,
                counts[which], Median(means[which]), Median(worsts[which]));
  std::printf("  speed-up on %d threads: mean %.2fx, worst %.2fx\n", threads, Median(means[0]) / Median(means[1]),
              Median(worsts[0]) / Median(worsts[1]));
  std::fflush(stdout);
  return 0;
}

int RunInChild(const std::string& level, int threads) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) std::_Exit(RunLevel(level, threads));
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool resolve = argc > 1 && std::string(argv[1]) == "resolve";
  const int first = resolve ? 2 : 1;  // the level's argument
  const int threads =
      argc > first + 1 ? std::atoi(argv[first + 1]) : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<std::string> levels = {"none", "fast"};
  if (argc > first) levels = {argv[first]};
  std::printf("forget benchmark, %s program, %d threads, flop spot to %.1f%% of the pot\n",
              SKARVEL_AVX512 ? "AVX-512" : "AVX2", threads, 100 * kTarget);
  if (resolve) {
    const int rounds = argc > first + 2 ? std::max(1, std::atoi(argv[first + 2])) : 5;
    return RunResolveRounds(levels[0], threads, rounds);
  }
  int failures = 0;
  for (const std::string& level : levels) failures += RunInChild(level, threads) != 0;
  return failures == 0 ? 0 : 1;
}
