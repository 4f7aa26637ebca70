// Node queries on solved spots: after 80 iterations and calc_results on the turn and
// flop spots of bench/spots, the time of each query as a ratio to one iteration
// (the mean of the 80): a flop, a turn and a river node (show_strategy, calc_ev,
// calc_eq_node, calc_global_freq), calc_line_freq on a river path, calc_eq and
// show_stats. Each query runs three times; the fastest counts.
//
// Usage:
//   query_bench              both spots
//   query_bench SPOT         one spot file (bench/spots name or a path)
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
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
#include "frontend/settings.h"
#include "frontend/text_utils.h"

namespace {

using namespace skarvel;
using namespace skarvel::bench;
using Clock = std::chrono::steady_clock;

constexpr int kIterations = 80;
constexpr int kRepeats = 3;

struct Spot {
  const char* file;
  // Paths of a flop (may be empty), a turn and a river decision node.
  const char* flop_node;
  const char* turn_node;
  const char* river_node;
};

constexpr Spot kSpots[] = {
    {"turn-td9d6h-qc.txt", "", "r:0", "r:0:c:c:3s"},
    {"flop-td9d6h.txt", "r:0", "r:0:c:c:Ks", "r:0:c:c:Ks:c:c:3s"},
};

std::string SpotPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return SpotFile(name);
}

// The fastest of kRepeats runs of the command, in seconds; negative on an error.
double TimeCommand(const std::string& line) {
  double best = -1;
  for (int k = 0; k < kRepeats; ++k) {
    const auto start = Clock::now();
    if (!RunCommand(line)) return -1;
    const double seconds = Seconds(Clock::now() - start);
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

int RunSpot(const std::string& file, const Spot* paths) {
  const std::string path = SpotPath(file);
  std::ifstream spot(path);
  if (!spot) {
    std::printf("can't open %s\n", path.c_str());
    return 1;
  }
  const int threads = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (!RunCommand("set_threads " + std::to_string(threads))) return 1;
  for (std::string line; std::getline(spot, line);)
    if (!RunCommand(line)) return 1;
  engine::GameTree* tree = engine::game_tree;
  if (tree == nullptr || !engine::EnsureStorageAllocated(*tree)) return 1;
  omp_set_num_threads(engine::GetSolverThreads());
  tree->averaging_delay = engine::ChooseAveragingDelay(*tree);
  const auto start = Clock::now();
  for (int i = 0; i < kIterations; ++i) engine::RunIteration(*tree);
  const double iteration = Seconds(Clock::now() - start) / kIterations;
  if (!RunCommand("calc_results")) return 1;
  std::printf("%s: %d threads, one iteration %.4f s\n", file.c_str(), threads, iteration);

  auto report = [&](const std::string& label, const std::string& command) {
    const double seconds = TimeCommand(command);
    if (seconds < 0) return;
    std::printf("  %-12s %-44s %9.4f s %8.3f iterations\n", label.c_str(), command.c_str(), seconds,
                seconds / iteration);
    std::fflush(stdout);
  };
  const std::pair<const char*, const char*> nodes[] = {
      {"flop", paths ? paths->flop_node : ""}, {"turn", paths ? paths->turn_node : ""},
      {"river", paths ? paths->river_node : ""}};
  for (const auto& [street, node] : nodes) {
    if (node == nullptr || node[0] == '\0') continue;
    const std::string label = std::string(street) + " node";
    report(label, std::string("show_strategy ") + node);
    report(label, std::string("calc_ev OOP ") + node);
    report(label, std::string("calc_eq_node OOP ") + node);
    report(label, std::string("calc_global_freq ") + node);
  }
  if (paths) report("river path", std::string("calc_line_freq ") + paths->river_node);
  report("ranges", "calc_eq OOP");
  report("tree", "show_stats");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return 1;
  frontend::suppress_ok = true;
  if (argc > 1) {
    const std::string name = argv[1];
    const Spot* paths = nullptr;
    for (const Spot& spot : kSpots)
      if (name == spot.file) paths = &spot;
    return RunSpot(name, paths);
  }
  for (const Spot& spot : kSpots)
    if (RunSpot(spot.file, &spot) != 0) return 1;
  return 0;
}
