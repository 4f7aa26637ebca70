#include "frontend/commands/command_groups.h"

#include <string>

#include "engine/forgotten_streets.h"
#include "engine/query/partial_solve.h"
#include "engine/settings.h"
#include "engine/split_resolve.h"
#include "frontend/node_path.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

namespace {


// "rivers" 3, "turns" 2; anything else is a bad argument.
int StreetArgument(const std::vector<std::string>& words) {
  if (words[1] == "rivers") return 3;
  if (words[1] == "turns") return 2;
  ThrowBadArguments(words);
}

// Runs an engine operation, reporting a refusal as the command's error.
template <typename Operation>
void RunRefusable(Operation operation) {
  try {
    operation();
  } catch (const engine::ResolveRefusal& refusal) {
    ThrowCommandError(refusal.what());
  }
}

// forget rivers|turns
void Forget(const std::vector<std::string>& words) {
  const int street = StreetArgument(words);
  RequireTree();
  RunRefusable([&] { engine::ForgetStreets(street); });
  PrintOk(words);
}

// rebuild_forgotten_streets, rebuild_all
void Rebuild(const std::vector<std::string>& words) {
  RequireTree();
  RunRefusable([] { engine::RebuildStorage(); });
  PrintOk(words);
}

// solve_all_splits rivers|turns: with workers, each worker re-solves its own
// subgames as it runs the line, from the reach it keeps.
void SolveAllSplits(const std::vector<std::string>& words) {
  const int street = StreetArgument(words);
  RequireTree();
  if (const std::string stale = StaleWorkerTreeError(); !stale.empty()) ThrowCommandError(stale);
  RunRefusable([&] { engine::ResolveAllSplits(street); });
  PrintOk(words);
}

// The re-solve of solve_partial and explo_partial: its exploitability.
double SolvePartial(const std::string& path) {
  RequireTree();
  const NodeRef ref = ParseNodePath(path);
  const std::string type = NodeTypeName(ref);
  if (type != "OOP_DEC" && type != "IP_DEC") ThrowCommandError("incorrect path");
  return engine::SolvePartialNode(GameNodeIndex(*ref.node), ref.turn_card, ref.river_card);
}

// solve_partial <path>
void SolvePartialCommand(const std::vector<std::string>& words) {
  SolvePartial(words[1]);
  PrintOk(words);
}

// explo_partial <path>: the exploitability alone, no ok line.
void ExploPartial(const std::vector<std::string>& words) { PrintOut("%.6g\n", SolvePartial(words[1])); }

constexpr CommandRow kRows[] = {
    // They change the tree's storages: refused while the solver runs. With workers,
    // forget and the partial solves are refused too: the workers hold the subgames'
    // storages, but only the master knows the reach into them.
    {"forget", Forget, 2, kRefusedWhileSolving | kRefusedWithWorkers},
    {"rebuild_forgotten_streets", Rebuild, 1, kForwarded | kRefusedWhileSolving | kEditsBuiltTree},
    {"rebuild_all", Rebuild, 1, kForwarded | kRefusedWhileSolving | kEditsBuiltTree},
    {"solve_all_splits", SolveAllSplits, 2, kForwarded | kRefusedWhileSolving},
    {"solve_partial", SolvePartialCommand, 2, kRefusedWhileSolving | kRefusedWithWorkers},
    {"explo_partial", ExploPartial, 2, kRefusedWhileSolving | kRefusedWithWorkers},
};

}  // namespace

std::span<const CommandRow> ForgottenStreetCommands() { return kRows; }

}  // namespace skarvel::frontend
