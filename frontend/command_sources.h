// Where commands come from: standard input, script files and single command texts.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "net/message.h"

namespace skarvel::frontend {

// Longest line taken from standard input or a script: the longest frame text a
// client may send.
inline constexpr size_t kMaxLineBytes = net::kMaxTextBytes;

enum class LineRead {
  kLine,     // a whole line
  kTooLong,  // more than the allowed characters without a line end
  kEnd,      // the input ended before any character was read
};

// Reads one line (without its LF, CR or CRLF end) into `line`; a last line without
// a line end is returned normally. A line longer than max_bytes gives kTooLong once
// max_bytes + 1 of its characters are read; the rest of it stays unread.
LineRead ReadLine(std::FILE* input, std::string& line, size_t max_bytes = kMaxLineBytes);

// Reads and drops the input up to and including the next line end.
void SkipLine(std::FILE* input);

// Tokenises and dispatches one command text (the --cmd and --pscmd lines).
void RunCommandText(const std::string& text);

// One line of standard input: run, then sent on to the workers when it ran without
// an error (RunAndForward), then its output written.
void RunConsoleLine(const std::string& line);

// Runs standard input line by line until it ends, writing each command's output
// after it. A line too long or with too many words gets one error line instead.
void RunStandardInput();

// How deeply scripts may load scripts.
inline constexpr int kMaxScriptDepth = 64;

// The load_script command: load_script <file> [if_exists]. Each line runs as a line
// of standard input does: with workers, one that ran without an error is sent on to
// them (comment lines and local commands excepted). A line
// too long ends the script with the error "line too long".
void LoadScript(const std::vector<std::string>& words);

}  // namespace skarvel::frontend
