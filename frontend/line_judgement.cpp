#include "frontend/line_judgement.h"

#include <algorithm>
#include <exception>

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

namespace {

// The words joined into a line that tokenises back into them (a word with blanks
// quoted); empty when there is none (an empty word, or a word with a quote).
std::string LineOf(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (word.empty() || word.find('"') != std::string::npos) return {};
    if (!line.empty()) line += ' ';
    line += word.find(' ') == std::string::npos ? word : '"' + word + '"';
  }
  return line;
}

// The line as the interpreter expands it (twice, as it runs it), when that changes it.
std::string ExpandedLine(const std::vector<std::string>& words) {
  if (std::none_of(words.begin(), words.end(), [](const std::string& w) { return w.size() >= 2 && w[0] == '$'; }))
    return {};
  try {
    const std::vector<std::string> expanded = ExpandVariables(ExpandVariables(words));
    return expanded == words ? std::string() : LineOf(expanded);
  } catch (const std::exception&) {
    return {};  // the line's own run tells the error
  }
}

}  // namespace

LineFacts TakeLineFacts(const std::vector<std::string>& words) {
  LineFacts facts{ExpandedWord(words, 0), engine::SolverIsRunning(), FlowControlSkips(words), {}};
  if (engine::HasWorkers() && !facts.skipped) facts.expanded_line = ExpandedLine(words);
  return facts;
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
