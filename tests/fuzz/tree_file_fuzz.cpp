// Tree files from arbitrary bytes: load_tree and show_metadata of a file holding the
// input. A refused load and every show_metadata leave the program's state as it
// was (a difference is a crash); a tree that loads answers queries and solves on, and
// none of them finds its river storage data damaged (the load decodes it all).
//
// Input: a selector byte, then the file's bytes.
//   bit 0: show_metadata (else load_tree);
//   bit 1: a solved river tree is in place before (else nothing is).
//
// Seeds come from the tests' own tree-file writer: river and turn trees of every
// version, a small flop tree at the coded levels, and a dump file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/game_tree.h"
#include "frontend/command_sources.h"
#include "frontend/compression.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/state_reset.h"
#include "frontend/text_utils.h"
#include "frontend/tree_build.h"
#include "tests/fuzz/harness_support.h"
#include "tests/fuzz/seed_writer.h"
#include "tests/support/tree_file_writer.h"

using namespace skarvel;

namespace {

std::string Run(const std::string& line) {
  frontend::DispatchCommand(frontend::TokenizeLine(line));
  return frontend::TakeOutput();
}

std::string RangeLine(const char* player, const std::set<std::string>& combos) {
  std::string line = std::string("set_range ") + player;
  for (int h = 0; h < cards::kComboCount; ++h) {
    const std::string name(cards::combo_names[h]);
    line += combos.count(name) || combos.count(name.substr(2, 2) + name.substr(0, 2)) ? " 1" : " 0";
  }
  return line;
}

void RiverSpot() {
  for (const std::string& line :
       {std::string("set_threads 1"), RangeLine("OOP", {"AsAc", "KhKd", "7s6s", "7h6h"}),
        RangeLine("IP", {"JsJc", "AhKh", "3c3d", "AdKd"}), std::string("set_board Td 9d 6h Qc 3s"),
        std::string("add_line 0 0"), std::string("add_line 0 30 30"), std::string("add_line 30 30")})
    Run(line);
}

void Prepare(uint8_t selector) {
  frontend::ResetCommandState();
  Run("set_threads 1");
  if (selector & 2) {
    RiverSpot();
    Run("build_tree");
    Run("go 3 steps block");
  }
}

// What a refused load or show_metadata must leave as it was.
std::string Fingerprint() {
  std::string text = std::to_string(reinterpret_cast<uintptr_t>(engine::game_tree));
  if (engine::game_tree) text += " " + std::to_string(engine::game_tree->iterations);
  for (const char* line : {"show_all_lines", "show_tree_params", "get_actual_compression", "is_tree_present",
                           "show_node r:0", "show_effective_stack", "show_tree_info"})
    text += Run(line);
  return text;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

void Seed(const std::string& name, uint8_t selector, const std::vector<uint8_t>& file) {
  std::vector<uint8_t> seed{selector};
  seed.insert(seed.end(), file.begin(), file.end());
  fuzz::WriteSeed(name, seed);
}

void WriteSeeds() {
  for (int version : {11, 8, 5, 3, 0}) {
    frontend::ResetCommandState();
    RiverSpot();
    Run("set_compression none");
    Run("build_tree");
    if (version != 11) {
      engine::game_tree->data_version = version;
      frontend::ApplyTreeCompression(frontend::kCompressionNone);
    }
    Run("go 4 steps block");
    Run("add_info_line seeded");
    const std::vector<uint8_t> file = testing::WriteTreeFile({.version = version});
    Seed("river_v" + std::to_string(version), 2, file);
    if (version == 11) Seed("river_v11_metadata", 1, file);
  }
  // A small flop tree at coded levels (isomorphism off, one combination a side).
  const struct {
    int level;
    bool fast_layout;
    int codec;
  } coded[] = {{frontend::kCompressionMedium, false, 2}, {frontend::kCompressionLow, true, 1}};
  for (const auto& c : coded) {
    frontend::ResetCommandState();
    for (const std::string& line :
         {std::string("set_threads 1"), RangeLine("OOP", {"AsAc"}), RangeLine("IP", {"9c8c"}),
          std::string("set_board Td 9d 6h"), std::string("set_isomorphism 0 0"), std::string("add_line 0 0 0 0 0 0"),
          std::string("add_line 0 0 0 0 50 50")})
      Run(line);
    frontend::compression_setting = c.level;
    Run("build_tree");
    Run("go 2 steps block");
    const std::vector<uint8_t> file =
        testing::WriteTreeFile({.version = 11, .fast_layout = c.fast_layout, .codec_id = c.codec});
    Seed("flop_level" + std::to_string(c.level), 0, file);
  }
  frontend::ResetCommandState();
  RiverSpot();
  Run("build_tree");
  Run("dump_tree dumped");
  std::ifstream dumped("dumped", std::ios::binary);
  const std::vector<uint8_t> dump((std::istreambuf_iterator<char>(dumped)), {});
  Seed("dump_file", 0, dump);
  Seed("dump_file_metadata", 1, dump);
  std::remove("dumped");
}

bool tree_changed = true;
uint8_t prepared_selector = 0;
std::string fingerprint;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cards::InitComboTables();
  cards::InitEvalTables();
  fuzz::EnterPrivateDirectory("skarvel_tree_file_fuzz");
  if (fuzz::SeedDirectory() != nullptr) WriteSeeds();
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0] & 3;
  if (tree_changed || (selector & 2) != (prepared_selector & 2)) {
    Prepare(selector);
    prepared_selector = selector;
    fingerprint = Fingerprint();
    tree_changed = false;
  }
  WriteFile("tree", data + 1, size - 1);
  const bool metadata = selector & 1;
  const std::string output = Run(metadata ? "show_metadata tree" : "load_tree tree");
  const bool loaded = !metadata && output.find("load_tree ok!") != std::string::npos;
  if (loaded) {
    // The loaded tree is used as a solved one would be.
    tree_changed = true;
    for (const char* line : {"calc_results", "show_strategy r:0", "show_node r:0", "calc_ev OOP r:0",
                             "show_range IP r:0", "show_stats", "go 1 steps block", "calc_results"}) {
      const std::string answer = Run(line);
      if (answer.find("river storage data damaged") != std::string::npos) {
        std::fprintf(stderr, "a loaded tree's %s: %s\n", line, answer.c_str());
        std::abort();
      }
    }
  } else if (Fingerprint() != fingerprint) {
    std::fprintf(stderr, "%s changed the state:\n%s\n", metadata ? "show_metadata" : "a refused load_tree",
                 output.c_str());
    std::abort();
  }
  std::remove("tree");
  return 0;
}
