#include "frontend/command_sources.h"

#include <sys/stat.h>

#include <memory>

#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/text_utils.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

namespace {

constinit int script_depth = 0;

struct ScriptDepthGuard {
  ScriptDepthGuard() { ++script_depth; }
  ~ScriptDepthGuard() { --script_depth; }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A directory opens for reading but yields no lines; it is no script.
bool IsDirectory(std::FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

void FlushAll() {
  FlushOutput();
  std::fflush(stdout);
}

}  // namespace

bool ReadLine(std::FILE* input, std::string& line) {
  line.clear();
  int c = std::getc(input);
  if (c == EOF) return false;
  while (c != EOF && c != '\n' && c != '\r') {
    line += static_cast<char>(c);
    c = std::getc(input);
  }
  if (c == '\r') {
    int next = std::getc(input);
    if (next != '\n' && next != EOF) std::ungetc(next, input);
  }
  return true;
}

void RunCommandText(const std::string& text) { DispatchCommand(TokenizeLine(text)); }

void RunConsoleLine(const std::string& line) {
  const std::vector<std::string> words = TokenizeLine(line);
  if (words.empty()) return;
  // Workers get the line first; a line they cannot be sent does not run here either.
  ForwardAndRun(line, words);
  FlushAll();
  ResetColor();
}

void RunStandardInput() {
  std::string line;
  while (ReadLine(stdin, line)) RunConsoleLine(line);
}

void LoadScript(const std::vector<std::string>& words) {
  if (words.size() < 2) ThrowBadArguments(words);
  const std::string& path = words[1];
  if (words.size() >= 3 && words[2] == "if_exists" && !FileExists(path)) return;
  if (script_depth >= kMaxScriptDepth) ThrowCommandError("scripts nested too deeply");
  if (verbosity_level > 0) PrintOut("[load_script %s]\n", path.c_str());
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file || IsDirectory(file.get())) ThrowCommandError("can't open file");

  ScriptDepthGuard depth;
  std::string line;
  while (ReadLine(file.get(), line)) {
    std::vector<std::string> line_words = TokenizeLine(line);
    if (line_words.empty()) continue;
    DispatchCommand(line_words);
    ForwardScriptLine(line, line_words);
    FlushAll();
  }
}

}  // namespace skarvel::frontend
