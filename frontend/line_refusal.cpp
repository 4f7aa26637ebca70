/*
 * Judges a command, by its expanded name, against solver and worker state. A pin fixes the solver
 * state for one line, while worker state is read afresh at each call.
 */
#include "frontend/line_refusal.h"

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "frontend/command_table.h"
#include "frontend/variables.h"

namespace skarvel::frontend {

namespace {

// Set while a line runs on the command thread (the only thread that runs lines).
constinit std::optional<bool> pinned_running;

}  // namespace

SolverStatePin::SolverStatePin() : enclosing_(pinned_running) { pinned_running = engine::SolverIsRunning(); }

SolverStatePin::~SolverStatePin() { pinned_running = enclosing_; }

std::string RefusalOf(std::string_view command) {
  // A pinned false counts as pinned too: the solver is asked only when no pin is set.
  if (IsRefusedWhileSolving(command) && (pinned_running ? *pinned_running : engine::SolverIsRunning()))
    return "Can't do that when solver is running";
  if (IsRefusedWithWorkers(command) && engine::HasWorkers()) return "not available with workers";
  return {};
}

std::string ExpandedCommandName(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::string name = words[0];
  // If a holds "$b" and b holds "fold", "$a" becomes "$b", then "fold"; a third level stays
  // unexpanded.
  for (int round = 0; round < 2; ++round) {
    if (name.size() < 2 || name[0] != '$') break;
    std::optional<std::string> value = LookupVariable(name.substr(1));
    if (!value) break;
    name = std::move(*value);
  }
  return name;
}

}  // namespace skarvel::frontend
