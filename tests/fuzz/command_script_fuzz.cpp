// The command interpreter: one input is a short script run in-process, line by line
// as standard input would run it, from a prepared situation; ResetCommandState puts
// the program back to its start-up state before and after each input.
//
// Input: a selector byte, then the script (lines end at '\n').
//   selector bits 0-1: 0 nothing prepared, 1 a river spot, 2 a turn spot (ranges,
//   board, pot and lines); bit 2: the tree built; bit 3: three iterations solved.
//
// The harness runs in a temporary directory of its own with standard output sent to
// /dev/null (SKARVEL_FUZZ_STDOUT=1 keeps it). Scripts that could reach outside the
// process or its directory, end the process on purpose, or pause for long are not
// run: any word holding '/', the words exit, sleep, take_a_break,
// connect_to_workers, set_threads, qk7_set_threads, and load_script together with a
// command that writes files (the script could run the program's own output).
// A script's lines after kScriptSeconds of running are skipped: each solve to the
// iteration cap is a legitimate wait of seconds, and a script of many of them would
// otherwise read as a hang (one line that never returns still does).
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "frontend/command_sources.h"
#include "frontend/output.h"
#include "frontend/solver_reports.h"
#include "frontend/state_reset.h"
#include "frontend/text_utils.h"
#include "tests/fuzz/harness_support.h"
#include "tests/fuzz/seed_writer.h"

using namespace skarvel;

namespace {

constexpr size_t kMaxLines = 64;
constexpr auto kScriptSeconds = std::chrono::seconds(30);

// Hands (HandOrder) of the two small ranges: small enough that a solve to the
// iteration cap takes seconds, which a script may ask for.
constexpr int kOopHands[] = {132, 149, 167, 186, 206, 227, 249, 272, 296, 321, 324, 347, 349, 350, 374, 375};
constexpr int kIpHands[] = {14, 19, 20, 25, 26, 27, 292, 317, 343, 370, 402, 431, 434, 461, 463, 464};

// The first `count` hands of the range.
template <size_t N>
std::string RangeLine(const char* player, const int (&hands)[N], size_t count = N) {
  std::vector<char> weights(cards::kComboCount, '0');
  for (size_t k = 0; k < count && k < N; ++k) weights[hands[k]] = '1';
  std::string line = std::string("set_range ") + player;
  for (char w : weights) {
    line += ' ';
    line += w;
  }
  return line;
}

std::vector<std::string> Preparation(uint8_t selector) {
  std::vector<std::string> lines{"set_threads 2", "set_info_freq 1000"};
  const int spot = selector & 3;
  if (spot == 0 || spot == 3) return lines;
  // The turn spot has fewer hands: a solve to the cap stays within seconds.
  const size_t hands = spot == 1 ? 16 : 6;
  lines.push_back(RangeLine("OOP", kOopHands, hands));
  lines.push_back(RangeLine("IP", kIpHands, hands));
  lines.push_back("set_pot 0 0 100");
  if (spot == 1) {
    for (const char* line : {"set_board Td 9d 6h Qc 3s", "add_line 0 0", "add_line 0 50 50", "add_line 50 50",
                             "add_line 50 150 150"})
      lines.push_back(line);
  } else {
    for (const char* line : {"set_board Td 9d 6h Qc", "add_line 0 0 0 0", "add_line 0 0 30 30"})
      lines.push_back(line);
  }
  if (selector & 4) lines.push_back("build_tree");
  if ((selector & 4) && (selector & 8)) lines.push_back("go 3 steps block");
  return lines;
}

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Whether the script may run here (see the head of this file).
bool Acceptable(const std::vector<std::string>& lines) {
  static const std::set<std::string> kRefused = {"exit", "sleep", "take_a_break", "connect_to_workers",
                                                 "set_threads", "qk7_set_threads"};
  static const std::set<std::string> kWriters = {"stdoutredi", "stdoutredi_append", "dump_tree"};
  bool loads_scripts = false, writes_files = false;
  for (const std::string& line : lines) {
    for (const std::string& word : frontend::TokenizeLine(line)) {
      if (word.find('/') != std::string::npos || kRefused.count(word)) return false;
      loads_scripts |= word == "load_script";
      writes_files |= kWriters.count(word) > 0;
    }
  }
  return !(loads_scripts && writes_files);
}

void RemoveDirectoryFiles() {
  DIR* directory = opendir(".");
  if (directory == nullptr) return;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") unlink(name.c_str());
  }
  closedir(directory);
}

void RunLines(const std::vector<std::string>& lines) {
  const auto end = std::chrono::steady_clock::now() + kScriptSeconds;
  for (const std::string& line : lines) {
    if (std::chrono::steady_clock::now() > end) return;
    frontend::RunConsoleLine(line);
  }
}

void WriteTranscriptSeeds() {
  const std::string e2e = std::string(SKARVEL_SOURCE_DIR) + "/tests/e2e/";
  DIR* directory = opendir(e2e.c_str());
  if (directory == nullptr) return;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.size() < 5 || name.substr(name.size() - 4) != ".cmd") continue;
    std::ifstream file(e2e + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::vector<std::string> kept;
    for (const std::string& line : SplitLines(reinterpret_cast<const uint8_t*>(text.str().data()), text.str().size()))
      if (Acceptable({line}) && kept.size() < kMaxLines) kept.push_back(line);
    std::vector<uint8_t> seed{0};
    for (const std::string& line : kept) {
      seed.insert(seed.end(), line.begin(), line.end());
      seed.push_back('\n');
    }
    fuzz::WriteSeed("e2e_" + name.substr(0, name.size() - 4), seed);
  }
  closedir(directory);
}

void WriteSeed(const char* name, uint8_t selector, std::initializer_list<const char*> lines) {
  std::vector<uint8_t> seed{selector};
  for (const char* line : lines) {
    seed.insert(seed.end(), line, line + std::string(line).size());
    seed.push_back('\n');
  }
  fuzz::WriteSeed(name, seed);
}

void WriteSeeds() {
  WriteTranscriptSeeds();
  WriteSeed("river_queries", 1 | 4 | 8,
            {"show_node r:0", "show_strategy r:0:b50", "show_range IP r:0:c", "calc_ev_line OOP r:0:c",
             "calc_eq_node OOP r:0", "calc_line_freq r:0:b50", "show_stats", "calc_results"});
  WriteSeed("river_edits", 1 | 4,
            {"lock_node r:0:b50", "set_strategy r:0 AhKh 0.5 0.5", "combo_lock_node r:0 AhKh",
             "show_locked_combos r:0", "unlock_node r:0:b50", "go 2 steps block", "set_ev_boost r:0 1.5",
             "cut_line r:0:b50", "show_all_lines"});
  WriteSeed("turn_resolve", 2 | 4 | 8,
            {"forget rivers", "solve_partial r:0:c:c:2h", "explo_partial r:0", "rebuild_forgotten_streets",
             "set_compression medium", "go 2 steps block", "get_actual_compression", "calc_results"});
  WriteSeed("turn_solver_thread", 2 | 4,
            {"go", "show_node r:0", "calc_results", "stop", "wait_for_solver", "is_ready", "solver_time"});
  WriteSeed("script_flow", 1,
            {"set_value a 5", "default_value b 7", "if_match $a 5", "echo matched $a", "end_if",
             "skip_if_done LABEL: there", "echo skipped", "LABEL: there", "verify_value a 5", "get_all_values",
             "set_end_string DONE", "repeat 3 x", "# comment"});
  WriteSeed("worker_mode", 2,
            {"init_worker 0 1 1", "build_tree", "traverse_subgames 0 1", "get_worker_data",
             "get_worker_strategy 0 0 -1 -1"});
  WriteSeed("scripts_and_files", 1 | 4,
            {"load_script missing", "load_script missing if_exists", "load_tree missing", "show_metadata missing"});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cards::InitComboTables();
  cards::InitEvalTables();
  frontend::InstallSolverReports();
  if (fuzz::SeedDirectory() != nullptr) WriteSeeds();
  fuzz::EnterPrivateDirectory("skarvel_command_fuzz");
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> lines = SplitLines(data + 1, size - 1);
  if (lines.size() > kMaxLines || !Acceptable(lines)) return -1;  // not added to the corpus
  frontend::ResetCommandState();
  RunLines(Preparation(data[0]));
  RunLines(lines);
  frontend::ResetCommandState();
  RemoveDirectoryFiles();
  return 0;
}
