// The solver benchmark's process group: the program itself run on the benchmark
// spots, each solve a whole process (start-up, tree building, storage allocation,
// the iterations, the progress checks and the exit), for a fixed number of
// iterations at 1, 2, 4 and 8 threads (as many as the machine has).
//
// Rounds alternate the order of the runs (thread counts up, then down; with two
// programs, which goes first), so that a load that changes during the benchmark
// falls on every case alike; the table shows the medians over the rounds and the
// fastest round, the processor time, the minor page faults, the context switches
// and the peak resident memory, and the exploitability that calc_results prints
// after the solve, which must not depend on the thread count.
//
//   solver_bench process [SPOTS [ROUNDS [PROGRAM [PROGRAM]]]]
//     SPOTS: "small" (the river and turn spots, the default), "all" (the flop spots
//     too, for few iterations) or one spot file of bench/spots; ROUNDS: 5 by default;
//     PROGRAM: the built program by default; with two, the second is compared with
//     the first.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace skarvel::bench {

struct ProcessSpot {
  std::string file;  // under bench/spots
  int iterations;
};

// Iterations per spot: enough that the solve, not the start-up, dominates, and below
// the solver's iteration cap (2200 at the default compression).
inline std::vector<ProcessSpot> ProcessSpots(const std::string& which) {
  std::vector<ProcessSpot> spots = {{"river-td9d6h-qc-3s.txt", 2000},
                                    {"river-td9d6h-qc-3s-27.txt", 1000},
                                    {"turn-td9d6h-qc.txt", 100}};
  if (which == "all") {
    spots.push_back({"flop-td9d6h.txt", 20});
    spots.push_back({"flop-td9d6h-large.txt", 5});
  }
  if (which == "small" || which == "all") return spots;
  for (const ProcessSpot& spot : spots)
    if (spot.file == which) return {spot};
  const bool flop = which.rfind("flop", 0) == 0;
  return {{which, flop ? 20 : 100}};
}

// The script of one run: the spot, then the thread count and the solve.
inline bool WriteProcessScript(const std::string& path, const ProcessSpot& spot, int threads) {
  std::ifstream in(SpotFile(spot.file));
  std::ofstream out(path);
  if (!in || !out) return false;
  out << in.rdbuf() << "\nset_threads " << threads << "\nset_accuracy 0\ngo " << spot.iterations
      << " steps block\ncalc_results\nexit\n";
  return static_cast<bool>(out);
}

// The exploitability calc_results printed, or "?" when the run did not finish its steps.
inline std::string FinalExploitability(const std::string& output) {
  std::ifstream in(output);
  std::string line, value = "?";
  bool stopped = false;
  while (std::getline(in, line)) {
    if (line.find("required number of steps done") != std::string::npos) stopped = true;
    const std::string key = "Exploitable for: ";
    if (stopped && line.rfind(key, 0) == 0) value = line.substr(key.size());
  }
  return value;
}

inline double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct ProcessCase {
  size_t spot = 0, program = 0;
  int threads = 0;
  std::vector<ProcessRun> runs;
  std::vector<std::string> results;  // the final exploitability of each run

  template <typename Field>
  double Median(Field field) const {
    std::vector<double> values;
    for (const ProcessRun& run : runs) values.push_back(static_cast<double>(field(run)));
    return MedianOf(values);
  }
  double Fastest() const {
    double best = 0;
    for (const ProcessRun& run : runs) best = best == 0 ? run.wall : std::min(best, run.wall);
    return best;
  }
};

inline std::string LoadAverageNow() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline bool RunProcessGroup(const std::vector<std::string>& args) {
  const std::vector<ProcessSpot> spots = ProcessSpots(args.size() > 0 ? args[0] : "small");
  const int rounds = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;
  std::vector<std::string> programs(args.begin() + std::min<size_t>(2, args.size()), args.end());
  if (programs.empty()) programs.push_back(SKARVEL_PROGRAM_PATH);
  if (programs.size() > 2) programs.resize(2);
  std::vector<int> counts;
  for (int threads : {1, 2, 4, 8})
    if (threads <= sysconf(_SC_NPROCESSORS_ONLN)) counts.push_back(threads);

  char directory[] = "/tmp/solver_bench_process.XXXXXX";
  if (mkdtemp(directory) == nullptr) return false;
  const std::string script = std::string(directory) + "/script.txt", output = std::string(directory) + "/output.txt";

  std::vector<ProcessCase> cases;
  for (size_t s = 0; s < spots.size(); ++s)
    for (int threads : counts)
      for (size_t p = 0; p < programs.size(); ++p) cases.push_back({s, p, threads, {}, {}});
  std::printf("process group: %zu spots, %d rounds, load average %s\n", spots.size(), rounds, LoadAverageNow().c_str());
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    std::vector<size_t> order(cases.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Odd rounds take the spots' thread counts and programs in reverse order.
    if (round % 2 == 1)
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (cases[a].spot != cases[b].spot) return cases[a].spot < cases[b].spot;
        return cases[a].threads != cases[b].threads ? cases[a].threads > cases[b].threads
                                                    : cases[a].program > cases[b].program;
      });
    for (size_t k : order) {
      ProcessCase& c = cases[k];
      if (!WriteProcessScript(script, spots[c.spot], c.threads)) {
        std::printf("can't write %s\n", script.c_str());
        ok = false;
        break;
      }
      const ProcessRun run = RunProgram(programs[c.program], script, output);
      const std::string result = FinalExploitability(output);
      if (!run.ok || result == "?") {
        std::printf("%s failed on %s at %d threads (output in %s)\n", programs[c.program].c_str(),
                    spots[c.spot].file.c_str(), c.threads, output.c_str());
        ok = false;
        break;
      }
      c.runs.push_back(run);
      c.results.push_back(result);
    }
    std::printf("round %d done, load average %s\n", round + 1, LoadAverageNow().c_str());
    std::fflush(stdout);
  }
  if (!ok) return false;
  std::remove(script.c_str());
  std::remove(output.c_str());
  rmdir(directory);

  for (size_t p = 0; p < programs.size(); ++p) std::printf("program %zu: %s\n", p + 1, programs[p].c_str());
  std::printf("whole processes, medians of %d rounds: wall seconds (the fastest round), speed-up over one thread,"
              " processor seconds, minor page faults, context switches (involuntary), peak MiB, final"
              " exploitability%s\n",
              rounds, programs.size() > 1 ? ", program 2's median wall against program 1's" : "");
  std::printf("%-28s %4s %4s %17s %8s %8s %9s %15s %8s %10s %6s\n", "spot", "it", "thr", "wall s (fastest)",
              "speed-up", "cpu s", "faults", "switches", "peak MiB", "exploit.", "ratio");
  bool differing = false;
  for (const ProcessCase& c : cases) {
    const double wall = c.Median([](const ProcessRun& r) { return r.wall; });
    double one = 0, first = 0;
    for (const ProcessCase& other : cases)
      if (other.spot == c.spot && other.program == c.program && other.threads == 1)
        one = other.Median([](const ProcessRun& r) { return r.wall; });
    for (const ProcessCase& other : cases)
      if (other.spot == c.spot && other.program == 0 && other.threads == c.threads)
        first = other.Median([](const ProcessRun& r) { return r.wall; });
    const bool same = std::all_of(c.results.begin(), c.results.end(),
                                  [&](const std::string& r) { return r == c.results.front(); });
    differing = differing || !same;
    std::printf("%-28s %4d %4d %8.3f (%6.3f) %7.2fx %8.3f %9.0f %7.0f (%5.0f) %8.1f %9s%s", spots[c.spot].file.c_str(),
                spots[c.spot].iterations, c.threads, wall, c.Fastest(), wall > 0 ? one / wall : 0.0,
                c.Median([](const ProcessRun& r) { return r.cpu; }),
                c.Median([](const ProcessRun& r) { return r.minor_faults; }),
                c.Median([](const ProcessRun& r) { return r.switches; }),
                c.Median([](const ProcessRun& r) { return r.involuntary; }),
                c.Median([](const ProcessRun& r) { return r.peak_mib; }), c.results.front().c_str(),
                same ? " " : "*");
    if (programs.size() > 1 && c.program == 1)
      std::printf(" %5.3fx", first > 0 ? wall / first : 0.0);
    std::printf("\n");
  }
  if (differing) std::printf("(* the rounds ended at different exploitabilities)\n");
  std::printf("load average %s\n", LoadAverageNow().c_str());
  return true;
}

}  // namespace skarvel::bench
