#include "frontend/line_judgement.h"

#include <algorithm>
#include <exception>

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "frontend/command_table.h"
#include "frontend/interpreter.h"
#include "frontend/tree_state.h"
#include "frontend/workers.h"
#include "net/message.h"

namespace skarvel::frontend {

namespace {

// Set while a line runs on the command thread (the only thread that runs lines).
std::optional<LineFacts>& Pinned() {
  static std::optional<LineFacts> facts;
  return facts;
}

// Whether the word reads back as itself from a line (quoted when it holds a blank).
bool Writable(const std::string& word) { return !word.empty() && word.find('"') == std::string::npos; }

// The words joined into a line that tokenises back into them.
std::string LineOf(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word.find(' ') == std::string::npos ? word : '"' + word + '"';
  }
  return line;
}

// The words the workers are to run, as the interpreter expands them (twice).
void TakeWorkerLine(const std::vector<std::string>& words, LineFacts& facts) {
  std::vector<std::string> expanded;
  try {
    expanded = ExpandVariables(ExpandVariables(words));
  } catch (const std::exception&) {
    return;  // the line's own run tells the error
  }
  // A word count the command does not take fails here alike: nothing to send (nor
  // the file of a load_tree).
  const CommandRow* row = FindCommand(expanded[0]);
  if (row != nullptr && row->word_count > 0 && row->word_count != static_cast<int>(expanded.size())) return;
  std::string line = std::all_of(expanded.begin(), expanded.end(), Writable) ? LineOf(expanded) : std::string();
  // Quotes may take a line that expands to the longest one a worker reads past it.
  if (line.empty() || line.size() > net::kMaxTextBytes) {
    facts.unsendable = true;
    return;
  }
  facts.worker_line = std::move(line);
}

}  // namespace

LineFacts TakeLineFacts(const std::vector<std::string>& words) {
  LineFacts facts{ExpandedWord(words, 0), engine::SolverIsRunning(), FlowControlSkips(words), {}, false};
  if (engine::HasWorkers() && !facts.skipped && IsForwardedCommand(facts.command)) TakeWorkerLine(words, facts);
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
  const bool forwarded = engine::HasWorkers() && IsForwardedCommand(command);
  if ((IsRefusedWhileSolving(command) || forwarded) && solver_running) return kSolverRunningRefusal;
  if (IsRefusedWithWorkers(command) && engine::HasWorkers()) return "not available with workers";
  // Workers connected since the tree was dealt may hold none of it: the line would
  // fail on them and drop them all, for a tree that must be built again anyway.
  if (EditsBuiltTree(command) && engine::HasWorkers() && engine::game_tree != nullptr)
    if (std::string stale = StaleWorkerTreeError(); !stale.empty()) return stale;
  if (forwarded && Pinned() && Pinned()->unsendable) return "a word of the line can't be sent to the workers";
  return {};
}

}  // namespace skarvel::frontend
