// Tree files for the tests that load them into a master with workers: written in
// this process with the tests' own writer (the program writes none) from a spot
// built and solved a few iterations here, so that a load brings strategies that
// every subgame's storage must take over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/state_reset.h"
#include "frontend/text_utils.h"
#include "support/tree_file_writer.h"

namespace skarvel::testing {

// The file of the spot the lines set, built and solved `steps` iterations; empty
// when a line failed. Leaves this process at its start-up state.
inline std::vector<uint8_t> SolvedTreeFile(const std::vector<std::string>& lines, int steps) {
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return {};
  frontend::ResetCommandState();
  std::vector<std::string> all = {"set_threads 2"};
  all.insert(all.end(), lines.begin(), lines.end());
  all.push_back("build_tree");
  all.push_back("go " + std::to_string(steps) + " steps block");
  bool failed = false;
  for (const std::string& line : all) {
    frontend::DispatchCommand(frontend::TokenizeLine(line));
    failed = failed || frontend::TakeOutput().find("ERROR") != std::string::npos;
  }
  std::vector<uint8_t> file;
  if (!failed) file = WriteTreeFile({});
  frontend::ResetCommandState();
  return file;
}

}  // namespace skarvel::testing
