#include "frontend/interpreter.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "frontend/command_table.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/settings.h"
#include "frontend/line_judgement.h"
#include "frontend/text_utils.h"
#include "frontend/variables.h"
#include "frontend/workers.h"
#include "storage/io/io_exception.h"

namespace skarvel::frontend {

namespace {

std::string& SkipLabel() {
  static std::string label;
  return label;
}
constinit bool skip_to_end_if = false;
constinit uint64_t error_lines_reported = 0;

// The end string of the line that runs, while an EndStringHeld holds it back.
struct HeldEnd {
  bool holding = false;
  bool due = false;  // the line has asked for its end string
};
constinit HeldEnd held_end;

void AppendEndString() {
  if (EndString().empty()) return;
  if (held_end.holding)
    held_end.due = true;
  else
    AppendOutput(EndString() + "\n");
}

void AppendHeldEndString() {
  if (std::exchange(held_end.due, false) && !EndString().empty()) AppendOutput(EndString() + "\n");
}

void EchoLine(const std::vector<std::string>& words) {
  std::string text = JoinTokens(words, 0, words.size());
  WriteColor(!text.empty() && text[0] == '#' ? 35 : 36);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  if (color_enabled) std::fputs("\33[0m", stdout);
}

[[noreturn]] void TerminateAfterError(bool reset_color) {
  AppendHeldEndString();
  FlushOutput();
  std::fflush(stdout);
  if (reset_color) ResetColor();
  ExitProgram(1);
}

void ReportInvalidValue() {
  ++error_lines_reported;
  AppendOutput("ERROR: Invalid value\n");
  AppendEndString();
  if (terminate_on_error) TerminateAfterError(false);
}

// A finished error text: red with --color, a newline added when missing.
void ReportErrorText(std::string text) {
  ++error_lines_reported;
  if (text.empty() || text.back() != '\n') text += '\n';
  WriteColor(31);
  AppendOutput(text);
  AppendEndString();
  if (terminate_on_error) TerminateAfterError(true);
}

void ReportFailure(const std::string& command, const std::string& reason) {
  std::string text = "ERROR: " + command + " " + reason + "\n";
  if (text.size() > 255) text.resize(255);  // as command errors are cut
  ReportErrorText(std::move(text));
}

// exit [status]: a status word without a leading number gives 0; one beyond int32,
// or with a fraction, is an invalid value and does not end the program.
[[noreturn]] void RunExit(const std::vector<std::string>& words) {
  int status = 0;
  if (words.size() >= 2) {
    const char* begin = words[1].c_str();
    char* end = nullptr;
    std::strtoll(begin, &end, 10);
    // Read as every integer word is (one beyond int32, or "2.5", is an invalid value).
    if (end != begin) status = ParseInt32(words[1]);
  }
  // Output of earlier lines of the same source (--cmd, --pscmd) is written first.
  FlushOutput();
  std::fflush(stdout);
  ExitProgram(status);
}

// How a line's words come: as read (its $variables expanded and flow control
// applied here), or as the master of this worker ran them (expanded there already
// and never again here; flow control is the master's, which sends only lines it runs).
enum class LineWords { kRead, kRunByMaster };

// How the line that runs now came; a line within it (a script's) is read.
constinit LineWords running_line = LineWords::kRead;

// Marks how the line that runs came, for its scope.
class RunningLineScope {
 public:
  explicit RunningLineScope(LineWords given) : enclosing_(std::exchange(running_line, given)) {}
  ~RunningLineScope() { running_line = enclosing_; }
  RunningLineScope(const RunningLineScope&) = delete;
  RunningLineScope& operator=(const RunningLineScope&) = delete;

 private:
  LineWords enclosing_;
};

// Whether flow control takes the line (expanded once): a label, end_if, or a line
// skipped while a label is searched or an if_match skips.
bool TakenByFlowControl(const std::vector<std::string>& words) {
  if (words.size() >= 2 && words[0] == "LABEL:") {
    if (words[1] == SkipLabel()) SkipLabel().clear();
    return true;
  }
  if (!SkipLabel().empty()) return true;
  if (words[0] == "end_if") {
    skip_to_end_if = false;
    return true;
  }
  return skip_to_end_if;
}

void RunLine(std::vector<std::string>& words, LineWords given, const net::Bytes& request_payload,
             net::Bytes& reply_payload) {
  const RunningLineScope running(given);
  const bool read = given == LineWords::kRead;
  if (read) words = ExpandVariables(std::move(words));
  if (echo_commands) EchoLine(words);
  if (read && TakenByFlowControl(words)) return;
  if (!words[0].empty() && words[0][0] == '#') return;
  if (words[0] == "exit") RunExit(words);

  // A variable whose value names another variable is expanded once more.
  if (read) words = ExpandVariables(std::move(words));
  const CommandRow* row = FindCommand(words[0]);
  if (row == nullptr) {
    ++error_lines_reported;
    WriteColor(31);
    PrintOut("ERROR: Command %s not recognized\n", words[0].c_str());
    AppendEndString();
    if (terminate_on_error) TerminateAfterError(true);
    return;
  }
  if (row->word_count > 0 && row->word_count != static_cast<int>(words.size())) ThrowBadArguments(words);
  SetCurrentCommand(words[0]);
  // The line was judged when it began, for here and for the workers alike.
  if (const std::string refusal = RefusalOf(words[0]); !refusal.empty()) ThrowCommandError(refusal);
  // The workers are the plain session's: a master's line (one that visits, refused
  // as a master can't be a worker) neither tells nor drops those it lost, which the
  // plain session's own next line does.
  if (read) DropLostWorkers(words);
  row->handler(CommandCall{words, request_payload, reply_payload});
  AppendEndString();
}

}  // namespace

std::string ExpandedWord(const std::vector<std::string>& words, size_t i) {
  if (i >= words.size()) return {};
  std::string word = words[i];
  for (int round = 0; round < 2; ++round) {
    if (word.size() < 2 || word[0] != '$') break;
    std::optional<std::string> value = LookupVariable(word.substr(1));
    if (!value) break;
    word = std::move(*value);
  }
  return word;
}

bool FlowControlSkips(const std::vector<std::string>& words) {
  const std::string command = ExpandedWord(words, 0);
  if (command == "LABEL:" || command == "end_if") return true;
  return !SkipLabel().empty() || skip_to_end_if;
}

void SetSkipLabel(std::string label) { SkipLabel() = std::move(label); }
void SetSkipToEndIf(bool skip) { skip_to_end_if = skip; }
const std::string& SkipLabelNow() { return SkipLabel(); }
bool SkipsToEndIf() { return skip_to_end_if; }

std::vector<std::string> ExpandVariables(std::vector<std::string> words) {
  if (words.empty() || (!words[0].empty() && words[0][0] == '#')) return words;
  const std::string command = words[0];  // named as typed: the error leaves the words half expanded
  // Measured as a line, a space between words: a short line of long values must
  // not make a line longer than any line read.
  uint64_t line_bytes = words.size() - 1;
  for (std::string& word : words) {
    if (word.size() >= 2 && word[0] == '$') {
      if (std::optional<std::string> value = LookupVariable(word.substr(1))) word = std::move(*value);
    }
    line_bytes += word.size();
    if (line_bytes > kMaxExpandedLineBytes) {
      SetCurrentCommand(command);
      ThrowCommandError("line too long");
    }
  }
  return words;
}

void RunReportingErrors(const std::vector<std::string>& words, const std::function<void()>& body) {
  auto command = [&] { return words.empty() ? std::string() : words[0]; };
  try {
    body();
  } catch (const std::invalid_argument&) {
    ReportInvalidValue();
  } catch (const std::out_of_range&) {
    ReportInvalidValue();
  } catch (const std::system_error& error) {
    // A failure of the system (threads, locks, streams) carries no "ERROR: " text.
    ReportFailure(command(), error.what());
  } catch (const std::runtime_error& error) {
    // Command errors carry their whole line; a failure from below the front end
    // (a damaged river storage, say) gets the command's error prefix here.
    const std::string text = error.what();
    if (text.starts_with("ERROR") || text.starts_with('#'))
      ReportErrorText(text);
    else
      ReportFailure(command(), text);
  } catch (const std::bad_alloc&) {
    ReportFailure(command(), "out of memory");
  } catch (const std::exception& error) {
    ReportFailure(command(), error.what());
  } catch (const storage::IOException& error) {
    ReportFailure(command(), error.message);
  } catch (const char* text) {
    AppendOutput(std::string("#exception: ") + text + "\n");
    std::fflush(stdout);
    ReportFailure(command(), text);
  } catch (...) {
    ReportFailure(command(), "unexpected failure");
  }
}

void DispatchCommand(std::vector<std::string> words) {
  if (words.empty()) return;
  RunReportingErrors(words, [&] { RunLine(words, LineWords::kRead, RequestPayload(), ReplyPayload()); });
}

void DispatchMasterLine(std::vector<std::string> words) {
  if (words.empty()) return;
  const EndStringHidden hidden;
  RunReportingErrors(words, [&] { RunLine(words, LineWords::kRunByMaster, RequestPayload(), ReplyPayload()); });
}

uint64_t ErrorLinesReported() { return error_lines_reported; }

bool LineFromMastersConnection() { return running_line == LineWords::kRunByMaster; }

EndStringHeld::EndStringHeld() : enclosing_due_(held_end.due), enclosing_holding_(held_end.holding) {
  held_end = {true, false};
}

EndStringHeld::~EndStringHeld() {
  if (!released_) held_end = {enclosing_holding_, enclosing_due_};
}

void EndStringHeld::Release() {
  // Appended as this line's own, whatever line encloses it.
  held_end.holding = false;
  AppendHeldEndString();
  held_end = {enclosing_holding_, enclosing_due_};
  released_ = true;
}

bool CheckLineWordCount(std::string_view line) {
  if (CountWords(line) <= kMaxLineWords) return true;
  ReportLineError("ERROR: line has more than " + std::to_string(kMaxLineWords) + " words\n");
  return false;
}

void ReportLineError(const std::string& text) {
  RunReportingErrors({}, [&] { ThrowRuntimeError(text); });
}

}  // namespace skarvel::frontend
