#include "frontend/command_sources.h"

#include <sys/stat.h>

#include <memory>
#include <utility>

#include "frontend/interpreter.h"
#include "frontend/line_memory.h"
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

// Holds a stream's lock for a scope.
struct StreamLock {
  explicit StreamLock(std::FILE* stream) : stream(stream) { flockfile(stream); }
  ~StreamLock() { funlockfile(stream); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;
  std::FILE* stream;
};

// After a CR: the LF of a CRLF end is part of the end.
void SkipLfAfterCr(std::FILE* input) {
  int next = getc_unlocked(input);
  if (next != '\n' && next != EOF) std::ungetc(next, input);
}

void FlushAll() {
  FlushOutput();
  std::fflush(stdout);
}

}  // namespace

LineRead ReadLine(std::FILE* input, std::string& line, size_t max_bytes) {
  line.clear();
  // One lock for the line, not one for each character: lines may be 64 MiB long.
  StreamLock lock(input);
  int c = getc_unlocked(input);
  if (c == EOF) return LineRead::kEnd;
  // The characters join the line in blocks: appended one by one they cost more than
  // reading them.
  char block[4096];
  size_t filled = 0;
  while (c != EOF && c != '\n' && c != '\r') {
    if (line.size() + filled == max_bytes) return LineRead::kTooLong;
    block[filled++] = static_cast<char>(c);
    if (filled == sizeof block) {
      line.append(block, filled);
      filled = 0;
    }
    c = getc_unlocked(input);
  }
  line.append(block, filled);
  if (c == '\r') SkipLfAfterCr(input);
  return LineRead::kLine;
}

void SkipLine(std::FILE* input) {
  StreamLock lock(input);
  int c = getc_unlocked(input);
  while (c != EOF && c != '\n' && c != '\r') c = getc_unlocked(input);
  if (c == '\r') SkipLfAfterCr(input);
}

void RunCommandText(const std::string& text) {
  if (CheckLineWordCount(text)) DispatchCommand(TokenizeLine(text));
}

void RunConsoleLine(const std::string& line) {
  if (!CheckLineWordCount(line)) {
    FlushAll();
    ResetColor();
    return;
  }
  const std::vector<std::string> words = TokenizeLine(line);
  if (words.empty()) return;
  RunAndForward(words);
  FlushAll();
  ResetColor();
}

void RunStandardInput() {
  for (;;) {
    LineMemoryScope memory;
    std::string line;
    const LineRead read = ReadLine(stdin, line);
    if (read == LineRead::kEnd) return;
    memory.Note(line.size());
    if (read == LineRead::kLine) {
      RunConsoleLine(line);
      continue;
    }
    // The error shows at once; the rest of the line is then read and dropped (it
    // may be long), and the next line runs as usual.
    std::string().swap(line);
    ReportLineError("ERROR: line too long\n");
    FlushAll();
    ResetColor();
    SkipLine(stdin);
  }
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
  for (;;) {
    LineMemoryScope memory;
    std::string line;
    const LineRead read = ReadLine(file.get(), line);
    if (read == LineRead::kEnd) return;
    memory.Note(line.size());
    // Named here: the current command is that of the script's last line by now.
    if (read == LineRead::kTooLong) ThrowRuntimeError("ERROR: load_script line too long\n");
    if (!CheckLineWordCount(line)) {
      FlushAll();
      continue;
    }
    const std::vector<std::string> line_words = TokenizeLine(line);
    if (line_words.empty()) continue;
    RunAndForward(line_words);
    FlushAll();
  }
}

}  // namespace skarvel::frontend
