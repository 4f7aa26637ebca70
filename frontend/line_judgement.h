// What decides, once for each line, whether it runs here and whether it goes to the
// workers. A line is judged before it runs here (it is sent on after, see
// RunAndForward): both the dispatcher and the forwarding read the judgement that the
// line's LineJudgement took as it began. A
// solve that ends, or a variable or skip that the line itself changes, therefore
// cannot make the workers run a line that this process refused or skipped, or miss
// one that it ran.
//
// Commands refused because of this process's own state: rows flagged
// kRefusedWhileSolving while the solver runs (with workers, kForwarded rows too),
// rows flagged kRefusedWithWorkers while this process has workers. Flow control
// (labels, if_match) is this process's own: the workers get the lines it runs,
// never the lines it skips.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::frontend {

// What a line's judgements read, taken as it begins.
struct LineFacts {
  std::string command;          // word 0 after variable expansion
  bool solver_running = false;  // the solver ran
  bool skipped = false;         // flow control skips the line (or it is a flow line itself)
  // With workers, for a line they are to run: the words this process runs (its
  // variables expanded, twice as the interpreter expands them) joined into the line
  // the workers run; a worker expands nothing, so both run the same words. Empty
  // when the expansion fails here (the line's own run tells why) or the line is
  // unsendable.
  std::string worker_line;
  // A word of that line cannot be written in a line (an empty word, or one with a
  // quote): refused here, sent nowhere.
  bool unsendable = false;
};

// The facts of the line now.
LineFacts TakeLineFacts(const std::vector<std::string>& words);

// Pins the facts of one line for its scope; restores the enclosing line's (a script's
// line runs inside the console line that loaded the script).
class LineJudgement {
 public:
  explicit LineJudgement(const std::vector<std::string>& words);
  ~LineJudgement();
  LineJudgement(const LineJudgement&) = delete;
  LineJudgement& operator=(const LineJudgement&) = delete;

 private:
  std::optional<LineFacts> enclosing_;
};

// The facts of the line that runs: those pinned, or without a pin (a server's line,
// a --cmd text) those of now.
LineFacts CurrentLineFacts(const std::vector<std::string>& words);

// Why the command (its name after variable expansion) is refused now, or "" when it
// is not: "Can't do that when solver is running" (the solver ran as the pinned line
// began; without a pin: runs now; with workers this holds for every line they
// would get too, since a change that reaches master and workers between two
// passes would reach them at different passes), "not available with workers", or
// that the line's words cannot be sent to the workers.
std::string RefusalOf(std::string_view command);

}  // namespace skarvel::frontend
