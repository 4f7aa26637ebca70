// build_tree on the benchmark spots: wall time of the build (median of several),
// peak resident memory, the storage bytes the compression level's counters
// reserve, and the time and resident growth of the allocation walk that gives
// every node its storage. The flop spot runs with suit isomorphism on and off;
// each case runs in its own child process so that its peak resident size is its
// own. Usage: build_tree_bench [spot file [on|off]].
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/game_tree.h"
#include "engine/storage_alloc.h"
#include "frontend/compression.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"

namespace {

using namespace skarvel;

// The directory comes from the path the compiler was given: bench/build_tree_bench.cpp leads to
// bench/spots/. The source tree must still be there at run time, and a relative path depends on
// the working directory.
std::string SpotPath(const char* name) {
  std::string source = __FILE__;
  return source.substr(0, source.rfind('/')) + "/spots/" + name;
}

// This is a high-water mark that doesn't fall when memory is freed, so the moment of the call
// decides which phases it covers.
long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The second field of statm is the resident size in pages; with pages of 4096 bytes each counts
// for 4 KB.
long ResidentKb() {
  std::ifstream status("/proc/self/statm");
  long pages = 0, resident = 0;
  status >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// An error is printed but doesn't stop the caller; a spot that built nothing is noticed later by
// the test for a null tree.
void Run(const std::string& line) {
  frontend::DispatchCommand(frontend::TokenizeLine(line));
  const std::string output = frontend::TakeOutput();
  if (output.find("ERROR") != std::string::npos) std::printf("%s", output.c_str());
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One spot in this process: the spot's commands, then further builds to time.
int RunCase(const std::string& path, bool isomorphism) {
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return 1;
  // Both settings are in place before the spot's first line runs, so that its own build_tree is
  // already built with them.
  frontend::isomorphism_flags[1] = isomorphism ? 1 : 0;
  frontend::compression_setting = frontend::kCompressionFast;
  std::ifstream spot(path);
  if (!spot) {
    std::printf("can't open %s\n", path.c_str());
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(spot, line);) lines.push_back(line);

  // Read after the lookup tables are filled, so the later growth comes from the spot's commands
  // and the builds.
  const long before_kb = ResidentKb();
  std::vector<double> seconds;
  for (const std::string& line : lines) {
    const auto start = std::chrono::steady_clock::now();
    Run(line);
    // rfind with start 0 matches only at the beginning of the line. The spot's own build is the
    // first sample; with the four repeats below there are five, and the median is at index 2.
    if (line.rfind("build_tree", 0) == 0) seconds.push_back(Seconds(start));
  }
  if (engine::game_tree == nullptr) {
    std::printf("%s: no tree\n", path.c_str());
    return 1;
  }
  constexpr int kRepeats = 4;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Run("build_tree");
    seconds.push_back(Seconds(start));
  }
  std::sort(seconds.begin(), seconds.end());
  // Both figures are taken before the storage is allocated, because the peak can't be reset
  // afterwards.
  const long built_peak_kb = PeakResidentKb();
  const long built_kb = ResidentKb();

  engine::GameTree& tree = *engine::game_tree;
  // The counted bytes are printed beside the resident growth of the walk, which includes only
  // pages that were really touched.
  const engine::MemoryCounters counters = engine::TreeMemoryCounters(tree);
  const auto start = std::chrono::steady_clock::now();
  const bool allocated = engine::EnsureStorageAllocated(tree);
  const double walk_seconds = Seconds(start);

  // A path without a slash is printed whole: rfind returns npos, and npos + 1 wraps to 0.
  std::printf("%-22s isomorphism %-3s nodes %7d (decisions %6d)  turns %2zu\n", path.substr(path.rfind('/') + 1).c_str(),
              isomorphism ? "on" : "off", int(tree.nodes.size()), tree.node_counts[0], tree.board_tables->turns.size());
  std::printf("  build_tree   median %8.3f s  min %8.3f s  max %8.3f s  (%zu builds)\n", seconds[seconds.size() / 2],
              seconds.front(), seconds.back(), seconds.size());
  std::printf("  memory       resident before %6ld MB  after build %6ld MB  peak during builds %6ld MB\n",
              before_kb / 1024, built_kb / 1024, built_peak_kb / 1024);
  std::printf("  storage      level %d: counted %.1f MB (flop %.1f, turn %.1f, river %.1f)\n",
              frontend::tree_record.compression,
              double(counters.bytes[1] + counters.bytes[2] + counters.bytes[3]) / 1048576.0,
              double(counters.bytes[1]) / 1048576.0, double(counters.bytes[2]) / 1048576.0,
              double(counters.bytes[3]) / 1048576.0);
  std::printf("  allocation   %s in %.3f s, resident %ld MB after (+%ld MB), peak %ld MB\n",
              allocated ? "done" : "FAILED", walk_seconds, ResidentKb() / 1024, (ResidentKb() - built_kb) / 1024,
              PeakResidentKb() / 1024);
  return 0;
}

// Replacing the forked process with a new run of the program gives it a fresh address space. execl
// doesn't search PATH, so self must be a usable path. A failed start gives 127 and death by a
// signal gives 1, so both count as failures.
int RunChild(const char* self, const std::string& path, const char* mode) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    execl(self, self, path.c_str(), mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

// The program plays two parts: with a spot and a mode it measures one case in this process,
// otherwise it starts itself once per case. A mode other than "off" means on.
int main(int argc, char** argv) {
  if (argc >= 3) return RunCase(argv[1], std::string(argv[2]) != "off");
  int failures = 0;
  if (argc == 2) {
    // The comparison turns each exit status into 0 or 1, so main returns the number of failed
    // cases, not a sum of status codes.
    failures += RunChild(argv[0], argv[1], "on") != 0;
    failures += RunChild(argv[0], argv[1], "off") != 0;
    return failures;
  }
  const std::string flop = SpotPath("flop-td9d6h.txt");
  failures += RunChild(argv[0], flop, "on") != 0;
  failures += RunChild(argv[0], flop, "off") != 0;
  failures += RunChild(argv[0], SpotPath("turn-td9d6h-qc.txt"), "off") != 0;
  failures += RunChild(argv[0], SpotPath("river-td9d6h-qc-3s.txt"), "off") != 0;
  return failures;
}
