/*
 * Collects a command's text in one process-wide string, then either writes it out line by line
 * (FlushOutput) or hands it over whole for a server reply (TakeOutput). Direct prints skip that
 * string and go to standard output under output_mutex, so they can appear ahead of command text
 * that is still waiting. The append functions take no lock, which is why they belong to one
 * thread. A command's failure is thrown as a std::runtime_error that holds the finished error
 * line.
 */
#include "frontend/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "frontend/server_mode.h"
#include "frontend/settings.h"

namespace skarvel::frontend {

constinit std::mutex output_mutex;
constinit bool pass_comment_lines = false;

namespace {

// Output buffers up to this capacity stay allocated between commands.
constexpr size_t kKeptOutputBytes = size_t{1} << 20;

std::string& OutputBuffer() {
  static std::string buffer;
  return buffer;
}

std::string& EndStringStorage() {
  static std::string text;
  return text;
}

constinit bool end_string_hidden = false;

std::string& CurrentCommandStorage() {
  static std::string name;
  return name;
}

// Formats into a string of whatever size the text needs.
std::string FormatText(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  // vsnprintf uses up the va_list it is given, so the measuring pass runs on a copy and args stays
  // fresh for the second pass.
  va_copy(copy, args);
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return {};
  // A length of 1023 still fits beside the terminating NUL; 1024 does not and takes the second
  // pass.
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

bool DropsComment(const char* text) { return text[0] == '#' && !pass_comment_lines; }

// Error lines are cut at 255 characters.
std::string CutErrorText(std::string text) {
  // The newline counts towards the 255, so a text that is cut loses it; ApplyVariableOptions adds
  // one back before printing.
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace

const std::string& EndString() {
  static const std::string none;
  return end_string_hidden ? none : EndStringStorage();
}
void SetEndString(std::string text) { EndStringStorage() = std::move(text); }
const std::string& EndStringSet() { return EndStringStorage(); }

// Keeping the previous flag lets these objects nest: an inner one puts back true, and only the
// outermost makes the end string visible again.
EndStringHidden::EndStringHidden() : enclosing_(std::exchange(end_string_hidden, true)) {}
EndStringHidden::~EndStringHidden() { end_string_hidden = enclosing_; }

const std::string& CurrentCommand() { return CurrentCommandStorage(); }
void SetCurrentCommand(std::string name) { CurrentCommandStorage() = std::move(name); }

void PrintOut(const char* format, ...) {
  if (DropsComment(format)) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  OutputBuffer().append(text.c_str());  // up to the first NUL
}

void AppendOutput(std::string_view text) {
  if (!text.empty() && text[0] == '#' && !pass_comment_lines) return;
  OutputBuffer().append(text);
}

void AppendOutputText(std::string&& text) {
  std::string& buffer = OutputBuffer();
  // Moving replaces the buffer, so it is done only when nothing waits there; in the other cases
  // AppendOutput applies the '#' rule itself.
  if (buffer.empty() && !DropsComment(text.c_str()))
    buffer = std::move(text);
  else
    AppendOutput(text);
}

void FlushOutput() {
  std::string& buffer = OutputBuffer();
  if (buffer.empty()) return;
  std::lock_guard lock(output_mutex);
  size_t start = 0;
  while (start < buffer.size()) {
    size_t end = buffer.find('\n', start);
    if (end == std::string::npos) end = buffer.size();
    // Blank lines vanish and a last line without a newline gains one: "a\n\nb" goes out as "a\n"
    // and "b\n".
    if (end > start) {
      std::fwrite(buffer.data() + start, 1, end - start, stdout);
      std::fputc('\n', stdout);
    }
    start = end + 1;
  }
  buffer.clear();
  // The buffer of a command with a large output is not kept for the next one.
  if (buffer.capacity() >= kKeptOutputBytes) buffer.shrink_to_fit();
  pass_comment_lines = false;
}

std::string TakeOutput() {
  std::lock_guard lock(output_mutex);
  std::string text;
  text.swap(OutputBuffer());
  return text;
}

// output_mutex is not recursive, so the caller must not hold it already.
void LogLocked(const char* format, ...) {
  std::lock_guard lock(output_mutex);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

void LogHighlight(const char* format, ...) {
  std::lock_guard lock(output_mutex);
  WriteColor(36);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
  ResetColor();
}

// Takes no lock itself, because LogHighlight calls it with output_mutex held.
void WriteColor(int code) {
  if (color_enabled) std::fprintf(stdout, "\33[0;%dm", code);
}

void ResetColor() {
  if (color_enabled) std::fputs("\33[0m", stdout);
}

void PrintOk(const std::vector<std::string>& words) {
  if (!suppress_ok) PrintOut("%s ok!\n", words.at(0).c_str());
}

void ThrowCommandError(std::string_view message) {
  std::string text = "ERROR: " + CurrentCommand() + " ";
  text.append(message);
  text += '\n';
  throw std::runtime_error(CutErrorText(std::move(text)));
}

void ThrowBadArguments(const std::vector<std::string>& words) {
  std::string text = "ERROR: " + (words.empty() ? std::string() : words[0]) + " incorrect or missing argument\n";
  throw std::runtime_error(CutErrorText(std::move(text)));
}

void CheckArgCount(const std::vector<std::string>& words, int count) {
  if (static_cast<int>(words.size()) != count) ThrowBadArguments(words);
}

void ThrowRuntimeError(const std::string& text) { throw std::runtime_error(text); }

void FailAndExit(const char* text) {
  if (text != nullptr) {
    std::fprintf(stdout, "fail (%s)\n", text);
  } else {
    std::fputs("fail\n", stdout);
  }
  ExitProgram(1);
}

void ExitProgram(int status) {
  ReleaseUpload();  // a server's stored upload does not outlive the process
  // std::_Exit does not flush stdio, so text still buffered in the streams would be lost without
  // this call.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace skarvel::frontend
