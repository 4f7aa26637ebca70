#include "frontend/commands/command_groups.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/settings.h"
#include "frontend/command_progress.h"
#include "frontend/commands/report_end.h"
#include "frontend/output.h"
#include "frontend/stdout_redirect.h"
#include "frontend/text_utils.h"
#include "net/message.h"

namespace skarvel::frontend {

namespace {

// Pauses longer than these (and negative ones) are refused: their microsecond count
// would not fit the unsigned 32 bits of the pause.
constexpr int kMaxSleepMilliseconds = 4294967;
constexpr int kMaxBreakSeconds = 4294;
constexpr int kMaxRepeat = 99999;

// echo <words>: the words as one line, '%' standing for itself.
void Echo(const std::vector<std::string>& words) {
  if (words.size() < 2) ThrowBadArguments(words);
  AppendOutputText(JoinTokens(words, 1, words.size()) + "\n");
}

// repeat <n> <words>: the words as one line, n times.
void Repeat(const std::vector<std::string>& words) {
  if (words.size() < 3) ThrowBadArguments(words);
  const int count = ParseInt32(words[1]);
  if (count < 1 || count > kMaxRepeat) ThrowBadArguments(words);
  const std::string text = JoinTokens(words, 2, words.size()) + "\n";
  // No larger than the largest text a client takes: a long line repeated must not
  // take all memory.
  if (static_cast<uint64_t>(count) * text.size() > net::kMaxTextBytes) ThrowCommandError("output too long");
  for (int i = 0; i < count; ++i) AppendOutput(text);
  PrintReportEnd();
}

void SetEndStringCommand(const std::vector<std::string>& words) {
  SetEndString(words[1]);
  PrintOk(words);
}

// sleep <milliseconds>: prints nothing.
void Sleep(const std::vector<std::string>& words) {
  const int milliseconds = ParseInt32(words[1]);
  if (milliseconds < 0 || milliseconds > kMaxSleepMilliseconds) ThrowBadArguments(words);
  PauseAsTold pause;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// take_a_break <seconds>: asks a running solver to stop (before reading the word),
// then pauses.
void TakeABreak(const std::vector<std::string>& words) {
  if (engine::SolverIsRunning()) engine::RequestSolverStop();
  const int seconds = ParseInt32(words[1]);
  if (seconds < 0 || seconds > kMaxBreakSeconds) ThrowBadArguments(words);
  PauseAsTold pause;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  PrintOk(words);
}

// stdoutredi <file> and stdoutredi_append <file>: the ok line already lands in the file.
void StdoutRedirect(const std::vector<std::string>& words) {
  if (!RedirectStdout(words[1], words[0] == "stdoutredi_append")) ThrowCommandError("freopen failed");
  PrintOk(words);
}

void StdoutBack(const std::vector<std::string>& words) {
  if (!RestoreStdout()) ThrowCommandError("freopen failed");
  PrintOk(words);
}

constexpr CommandRow kRows[] = {
    {"stdoutredi", StdoutRedirect, 2},
    {"stdoutredi_append", StdoutRedirect, 2},
    {"stdoutback", StdoutBack, 1},
    {"sleep", Sleep, 2},
    {"take_a_break", TakeABreak, 2},
    {"repeat", Repeat, kAnyWordCount},
    {"echo", Echo, kAnyWordCount},
    {"set_end_string", SetEndStringCommand, 2},
};

}  // namespace

std::span<const CommandRow> ScriptOutputCommands() { return kRows; }

}  // namespace skarvel::frontend
