// Commands that this process refuses because of its own state, and that then must
// reach no worker either: rows flagged kRefusedWhileSolving while the solver runs,
// rows flagged kRefusedWithWorkers while this process has workers. A line is judged
// once: a console line before it is sent on to the workers, a script line when it
// runs here, before it is sent on; both ask RefusalOf with the solver state that the
// line's SolverStatePin took. A solve that ends between the two therefore cannot
// make the workers run a line that this process refused, or miss one that it ran.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::frontend {

// Takes whether the solver runs as the state that the line's judgements read, for
// the scope of one line; restores the enclosing line's state (a script's line runs
// inside the console line that loaded the script).
class SolverStatePin {
 public:
  SolverStatePin();
  ~SolverStatePin();
  SolverStatePin(const SolverStatePin&) = delete;
  SolverStatePin& operator=(const SolverStatePin&) = delete;

 private:
  std::optional<bool> enclosing_;
};

// Why the command (its name after variable expansion) is refused now, or "" when it
// is not: "Can't do that when solver is running" (the solver ran when the line's
// pin was taken; without a pin: runs now), or "not available with workers".
std::string RefusalOf(std::string_view command);

// Word 0 of a line as the interpreter will read it: a "$name" word replaced by the
// variable's value, twice (a value may name another variable).
std::string ExpandedCommandName(const std::vector<std::string>& words);

}  // namespace skarvel::frontend
