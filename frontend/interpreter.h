// The command interpreter: one tokenised line to at most one handler call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/message.h"

namespace skarvel::frontend {

// The longest line that variables may expand to: that of a line read.
inline constexpr uint64_t kMaxExpandedLineBytes = net::kMaxTextBytes;

// Replaces every word "$name" (at least two characters) by the value of the
// defined variable name; other words stay. Lines whose word 0 begins with '#'
// come back unchanged. Throws std::runtime_error "ERROR: <command> line too
// long" when the words, joined as a line, would pass kMaxExpandedLineBytes.
std::vector<std::string> ExpandVariables(std::vector<std::string> words);

// Word i of a line as the interpreter reads it: a "$name" word (two characters or
// more) replaced by the variable's value, twice (a value may name another
// variable). Empty when the line has no such word.
std::string ExpandedWord(const std::vector<std::string>& words, size_t i);

// Whether flow control keeps the line's command from running: a label is searched
// or if_match skips to end_if, or the line is a "LABEL:" or "end_if" line itself.
bool FlowControlSkips(const std::vector<std::string>& words);

// Runs one line: expansion, echo, labels, end_if, comments, exit, table lookup,
// word-count check, the handler and the end string. Every failure becomes an
// "ERROR: ..." line in the command output (with --terminateonerror the process
// then ends with status 1); nothing escapes to the caller. Handlers get the
// process's request and reply payloads (server_mode.h) with the words.
void DispatchCommand(std::vector<std::string> words);
// Runs a line that a worker's master sent: its words as the master ran them, after
// the master's expansion (a worker expands no variables, so the two run the same
// words and succeed or fail alike), and its reply without this process's end string.
void DispatchMasterLine(std::vector<std::string> words);

// Whether the line that runs came from a master's connection itself
// (DispatchMasterLine), and not from a script, the start-up or a plain client.
bool LineFromMastersConnection();

// The error lines that commands have reported so far: a line that raised the count
// failed.
uint64_t ErrorLinesReported();

// Holds back the end string of the line that runs while it lives, so that what is
// said of the line after it ran (its workers' error lines) comes before it.
// Release() appends the end string the line asked for, if any; one never released
// is dropped, and an error that ends the process (--terminateonerror) writes it
// first. Lines within the line (a script's) are held by holds of their own.
class EndStringHeld {
 public:
  EndStringHeld();
  ~EndStringHeld();
  EndStringHeld(const EndStringHeld&) = delete;
  EndStringHeld& operator=(const EndStringHeld&) = delete;
  void Release();

 private:
  bool enclosing_due_;
  bool enclosing_holding_;
  bool released_ = false;
};

// Most words a command line may have: room for set_strategy's longest legitimate
// lines, 1326 values for each of up to 75 actions of a node.
inline constexpr size_t kMaxLineWords = 100000;

// Whether the line has at most kMaxLineWords words; counted before any word is
// stored. A longer line gets the error "ERROR: line has more than 100000 words",
// reported as ReportLineError does.
bool CheckLineWordCount(std::string_view line);

// Reports a line that cannot run the way a command's error is reported: the text
// (an "ERROR: ..." line) in the command output, the end string after it, and with
// --terminateonerror the end of the process.
void ReportLineError(const std::string& text);

// Runs `body` and turns whatever it throws into the error line of the command
// words[0] (read when the error is caught): a number word that is no int32 or no
// number gives "ERROR: Invalid value"; a runtime error prints its own text; any
// other failure "ERROR: <command> <reason>". The end string follows the error line,
// and with --terminateonerror the process ends with status 1.
void RunReportingErrors(const std::vector<std::string>& words, const std::function<void()>& body);

// Flow control: while a label is searched, lines are skipped up to "LABEL: <label>";
// while skipping to end_if, lines are skipped up to the next "end_if".
void SetSkipLabel(std::string label);
void SetSkipToEndIf(bool skip);
// The label searched (empty: none) and whether lines are skipped to end_if.
const std::string& SkipLabelNow();
bool SkipsToEndIf();

}  // namespace skarvel::frontend
