// Where commands come from: standard input, script files and single command texts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace skarvel::frontend {

// Reads one line (without its LF, CR or CRLF end) into `line`. Returns false only
// when the input ended before any character was read; a last line without a line
// end is returned normally.
bool ReadLine(std::FILE* input, std::string& line);

// Tokenises and dispatches one command text (the --cmd and --pscmd lines).
void RunCommandText(const std::string& text);

// One line of standard input: sent on to the workers (when this process has any),
// then run, then its output written.
void RunConsoleLine(const std::string& line);

// Runs standard input line by line until it ends, writing each command's output
// after it.
void RunStandardInput();

// How deeply scripts may load scripts.
inline constexpr int kMaxScriptDepth = 64;

// The load_script command: load_script <file> [if_exists]. With workers, each line
// that ran is sent on to them (comment lines and local commands excepted).
void LoadScript(const std::vector<std::string>& words);

}  // namespace skarvel::frontend
