// The output channel: command output is collected in one buffer and written after
// each command; other threads print directly under the output mutex. Also the
// error forms that carry a command's failure to the dispatcher.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::frontend {

// Held while the command output is written or taken, and for each direct print.
extern std::mutex output_mutex;

// While set, output whose format begins with '#' is kept. Cleared by FlushOutput
// when it writes a non-empty buffer.
extern bool pass_comment_lines;

// Appended after every command when not empty; reports print "END" only while it is empty.
const std::string& EndString();
void SetEndString(std::string text);
// The end string set, whether an EndStringHidden hides it or not.
const std::string& EndStringSet();
// While one lives, EndString() reads empty: a worker's replies to its master read
// the same whatever end string the worker was given (command thread only).
class EndStringHidden {
 public:
  EndStringHidden();
  ~EndStringHidden();
  EndStringHidden(const EndStringHidden&) = delete;
  EndStringHidden& operator=(const EndStringHidden&) = delete;

 private:
  bool enclosing_;
};

// Word 0 of the command whose handler runs or ran last; error lines name it.
const std::string& CurrentCommand();
void SetCurrentCommand(std::string name);

// --- Buffered output (command thread only) ---

// printf-style into the command output. Dropped when the format begins with '#'
// and pass_comment_lines is clear. The text is kept up to its first NUL.
void PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends a finished text unformatted, under the same '#' rule.
void AppendOutput(std::string_view text);
// The same for a text made for the output: into an empty output it moves instead of
// being copied (large outputs).
void AppendOutputText(std::string&& text);
// Writes every non-empty line of the command output to standard output and empties it.
void FlushOutput();
// Returns the whole command output unchanged and empties it.
std::string TakeOutput();

// --- Direct output (any thread) ---

void LogLocked(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Like LogLocked, in cyan with --color.
void LogHighlight(const char* format, ...) __attribute__((format(printf, 1, 2)));
// With --color writes "\33[0;<code>m" straight to standard output (31 red, 33 yellow,
// 35 magenta, 36 cyan).
void WriteColor(int code);
// With --color writes the reset code.
void ResetColor();

// --- Results and errors (command thread) ---

// "<word 0> ok!" unless ok lines are suppressed.
void PrintOk(const std::vector<std::string>& words);
// Throws std::runtime_error("ERROR: <current command> <message>\n"), cut at 255 characters.
[[noreturn]] void ThrowCommandError(std::string_view message);
// Throws std::runtime_error("ERROR: <word 0> incorrect or missing argument\n").
[[noreturn]] void ThrowBadArguments(const std::vector<std::string>& words);
// The bad-arguments error unless there are exactly `count` words (command word included).
void CheckArgCount(const std::vector<std::string>& words, int count);
// Throws the text unchanged as a std::runtime_error.
[[noreturn]] void ThrowRuntimeError(const std::string& text);

// --- Ending the process ---

// Prints "fail" or "fail (<text>)" and exits with status 1; the command output is not written.
[[noreturn]] void FailAndExit(const char* text = nullptr);
// Ends the process; the command output is not written, the standard streams are
// flushed, and a server's stored upload is removed. Static destructors do not run:
// a solver thread may still be using them.
[[noreturn]] void ExitProgram(int status);

}  // namespace skarvel::frontend
