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

// Runs standard input line by line until it ends, writing each command's output
// after it.
void RunStandardInput();

// How deeply scripts may load scripts.
inline constexpr int kMaxScriptDepth = 64;

// The load_script command: load_script <file> [if_exists].
void LoadScript(const std::vector<std::string>& words);

}  // namespace skarvel::frontend
