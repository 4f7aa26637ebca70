/*
 * Starts, stops and awaits the solver and publishes its results as script variables. Go checks the
 * tree and the workers' copy of it, parses its words into a GoForm and passes that to the engine,
 * whose answer becomes either the ok line or an error. CalcResults needs a tree as well, but not a
 * preceding go in the same script.
 */
#include "frontend/commands/command_groups.h"

#include <string>

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "engine/solver_results.h"
#include "engine/solver_thread.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/solver_reports.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"
#include "frontend/variables.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

namespace {

// The defaults describe a plain "go". The limit is in steps when steps is set, otherwise in
// seconds.
struct GoForm {
  int limit = 0;
  bool steps = false;
  bool block = false;
};

// go | go <x> block | go <n> seconds|steps [block]
GoForm ParseGo(const std::vector<std::string>& words) {
  GoForm form;
  const size_t n = words.size();
  if (n == 1) return form;
  if (n == 2) ThrowBadArguments(words);
  if (words[2] == "block") {
    // Word 1 is not parsed in this form: "go 30 block" keeps limit 0.
    form.block = true;
    return form;
  }
  if (words[2] != "seconds" && words[2] != "steps") ThrowBadArguments(words);
  form.limit = ParseInt32(words[1]);
  form.steps = words[2] == "steps";
  // "go 100 steps block" gives limit 100 with both flags set; a fourth word other than "block" is
  // ignored.
  form.block = n >= 4 && words[3] == "block";
  return form;
}

void Go(const std::vector<std::string>& words) {
  RequireTree();
  if (!engine::TreeIsComplete()) ThrowCommandError("incomplete tree");
  // The workers deal subgames by the tree they built for this master.
  if (const std::string stale = StaleWorkerTreeError(); !stale.empty()) ThrowCommandError(stale);
  ResetReportedProgress();
  const GoForm form = ParseGo(words);
  std::string error;
  // Only kStarted leaves the switch normally; the other cases end by throwing, so they need no
  // break.
  switch (engine::StartSolver(form.limit, form.steps, form.block, &error)) {
    case engine::StartResult::kStarted:
      break;
    case engine::StartResult::kRefused:
      ThrowCommandError(kSolverRunningRefusal);
    case engine::StartResult::kOutOfMemory:
      ThrowCommandError("out of memory");
    case engine::StartResult::kFailed:
      ThrowCommandError(error);
  }
  if (verbosity_level > 0) PrintOut("[go %d threads]\n", engine::GetSolverThreads());
  PrintOk(words);
}

void Stop(const std::vector<std::string>& words) {
  engine::RequestSolverStop();
  PrintOk(words);
}

void WaitForSolver(const std::vector<std::string>& words) {
  engine::WaitSolverEnd();
  // Without an end string the command returns silently once the wait is over.
  if (!EndString().empty()) PrintOk(words);
}

void IsTreePresent(const std::vector<std::string>&) { PrintOut(TreePresent() ? "true\n" : "false\n"); }

void CalcResults(const std::vector<std::string>&) {
  RequireTree();
  engine::SolverStats results;
  // Checked before any variable is set, so a failure keeps the values of an earlier calculation.
  if (!engine::ComputeResults(results)) ThrowCommandError("out of memory");
  // Shifts both players' values by half the pot: with a pot of 100, a value of 12.5 is stored as
  // 62.500000. Exploitability is stored unshifted.
  const double half_pot = 0.5 * TreePot();
  SetVariable("solver_ev_oop", std::to_string(results.value[0] + half_pot));
  SetVariable("solver_ev_ip", std::to_string(results.value[1] + half_pot));
  SetVariable("solver_mes_oop", std::to_string(results.best_response[0] + half_pot));
  SetVariable("solver_mes_ip", std::to_string(results.best_response[1] + half_pot));
  SetVariable("solver_exploitability", std::to_string(results.exploitability));
  SetVariable("solver_iterations", std::to_string(results.iteration));
  ReportSolverProgress(results, false);
}

// Only go is refused while solving; stop and wait_for_solver must stay usable during a run.
constexpr CommandRow kRows[] = {
    {"go", Go, kAnyWordCount, kForwarded | kRefusedWhileSolving},
    {"stop", Stop, 1},
    {"wait_for_solver", WaitForSolver, 1},
    {"is_tree_present", IsTreePresent, 1},
    {"calc_results", CalcResults, 1},
};

}  // namespace

std::span<const CommandRow> SolvingCommands() { return kRows; }

}  // namespace skarvel::frontend
