#include "frontend/line_judgement.h"

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "frontend/command_table.h"
#include "frontend/interpreter.h"

namespace skarvel::frontend {

namespace {

// Set while a line runs on the command thread (the only thread that runs lines).
std::optional<LineFacts>& Pinned() {
  static std::optional<LineFacts> facts;
  return facts;
}

}  // namespace

LineFacts TakeLineFacts(const std::vector<std::string>& words) {
  return LineFacts{ExpandedWord(words, 0), engine::SolverIsRunning(), FlowControlSkips(words)};
}

LineJudgement::LineJudgement(const std::vector<std::string>& words) : enclosing_(Pinned()) {
  Pinned() = TakeLineFacts(words);
}

LineJudgement::~LineJudgement() { Pinned() = enclosing_; }

LineFacts CurrentLineFacts(const std::vector<std::string>& words) {
  return Pinned() ? *Pinned() : TakeLineFacts(words);
}

std::string RefusalOf(std::string_view command) {
  const bool solver_running = Pinned() ? Pinned()->solver_running : engine::SolverIsRunning();
  if (IsRefusedWhileSolving(command) && solver_running) return "Can't do that when solver is running";
  if (IsRefusedWithWorkers(command) && engine::HasWorkers()) return "not available with workers";
  return {};
}

}  // namespace skarvel::frontend
