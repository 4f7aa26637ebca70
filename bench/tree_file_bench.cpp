// Tree files of the flop benchmark spot: for each compression level a fixture is written
// (by the tests' writer) from the spot solved a few iterations at that level; then, each in
// a fresh child process, build_tree with its storage allocated (the tree's own memory) and
// load_tree of the fixture are timed, with their peak resident memory. The load decodes
// every coded river stream once before it takes the tree: the load's time is shown with
// that check and without it (the load as it was before it checked the streams), and the
// check run again on the loaded tree, its threads and buffers made. Beside them: the time
// to read the file's bytes, show_metadata on it, and dump_tree (time and size).
//
// Usage:
//   tree_file_bench [LEVEL...]   levels none fast low medium high max by default
// Fixtures go to a directory of the run's own under $TMPDIR (default /tmp), removed
// afterwards.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/game_tree.h"
#include "engine/storage_alloc.h"
#include "engine/tree_file/river_stream_check.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/text_utils.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_file_writer.h"

namespace {

using namespace skarvel;
using namespace skarvel::bench;
using Clock = std::chrono::steady_clock;

constexpr int kSolveSteps = 6;

bool Init() {
  cards::InitComboTables();
  return cards::InitEvalTables();
}

bool LoadSpot(const std::string& level) {
  std::ifstream spot(SpotFile("flop-td9d6h.txt"));
  if (!spot || !RunCommand("set_compression " + level)) return false;
  for (std::string line; std::getline(spot, line);)
    if (!RunCommand(line)) return false;
  return engine::game_tree != nullptr;
}

// Runs body in a child process; the child's exit status.
template <class Body>
int InChild(Body body) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const int status = body();
    std::fflush(stdout);
    std::_Exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Measure(const std::string& level, const std::string& path) {
  // The file's bytes read once, the floor of any load (the page cache holds them now).
  auto start = Clock::now();
  std::vector<char> bytes;
  {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  }
  const double read_seconds = Seconds(Clock::now() - start);
  const double mb = static_cast<double>(bytes.size()) / 1048576.0;
  bytes = {};

  InChild([&] {
    if (!Init()) return 1;
    const auto begin = Clock::now();
    if (!LoadSpot(level) || !engine::EnsureStorageAllocated(*engine::game_tree)) return 1;
    const double seconds = Seconds(Clock::now() - begin);
    // One iteration touches every storage: the memory of the tree in use.
    if (!RunCommand("go 1 steps block")) return 1;
    std::printf("  %-7s build_tree + allocation %7.3f s, resident after one iteration %7.0f MB\n", level.c_str(),
                seconds, ResidentMiB());
    return 0;
  });
  InChild([&] {
    if (!Init()) return 1;
    const auto begin = Clock::now();
    if (!RunCommand("load_tree " + path)) return 1;
    const double seconds = Seconds(Clock::now() - begin);
    std::printf("  %-7s load_tree               %7.3f s, peak %7.0f MB, resident after %7.0f MB, %8.1f MB file, "
                "%7.1f MB/s, read alone %.3f s\n",
                level.c_str(), seconds, PeakResidentMiB(), ResidentMiB(), mb, mb / seconds, read_seconds);
    const double check_seconds = engine::LastRiverStreamCheckSeconds();
    std::printf("  %-7s river stream check      %7.3f s: load_tree with it %7.3f s, without it %7.3f s\n",
                level.c_str(), check_seconds, seconds, seconds - check_seconds);
    engine::CheckRiverStreams(*engine::game_tree);
    std::printf("  %-7s the check again         %7.3f s\n", level.c_str(), engine::LastRiverStreamCheckSeconds());
    const auto metadata = Clock::now();
    if (!RunCommand("show_metadata " + path)) return 1;
    std::printf("  %-7s show_metadata           %7.3f ms\n", level.c_str(), 1000 * Seconds(Clock::now() - metadata));
    const std::string dump = path + ".dump";
    const auto dumped = Clock::now();
    if (!RunCommand("dump_tree " + dump)) return 1;
    const double dump_seconds = Seconds(Clock::now() - dumped);
    std::ifstream dump_file(dump, std::ios::binary | std::ios::ate);
    std::printf("  %-7s dump_tree               %7.3f ms, %lld bytes\n", level.c_str(), 1000 * dump_seconds,
                static_cast<long long>(dump_file.tellg()));
    std::remove(dump.c_str());
    return 0;
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> levels = {"none", "fast", "low", "medium", "high", "max"};
  if (argc > 1) levels.assign(argv + 1, argv + argc);
  std::printf("tree-file benchmark, flop spot solved %d iterations per level, %ld processors, load %s\n",
              kSolveSteps, sysconf(_SC_NPROCESSORS_ONLN), [] {
                static char text[64] = "?";
                std::ifstream("/proc/loadavg").getline(text, sizeof text);
                return text;
              }());
  const skarvel::testing::TempDir dir;
  for (const std::string& level : levels) {
    const std::string path = dir.File(level + ".tree");
    const int written = InChild([&] {
      if (!Init() || !LoadSpot(level)) return 1;
      if (!RunCommand("go " + std::to_string(kSolveSteps) + " steps block")) return 1;
      RunCommand("add_info_line #Type#flop");
      RunCommand("add_info_line #EffectiveStacks#370");
      const std::vector<uint8_t> bytes = skarvel::testing::WriteTreeFile({});
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return 0;
    });
    if (written != 0) {
      std::printf("  %s: fixture not written\n", level.c_str());
      continue;
    }
    Measure(level, path);
    std::remove(path.c_str());
  }
  return 0;
}
