#include "frontend/commands/command_groups.h"

#include <sys/stat.h>

#include "frontend/commands/report_end.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/regex_search.h"
#include "frontend/text_utils.h"
#include "frontend/variables.h"

namespace skarvel::frontend {

namespace {

// get_value <name>
void GetValue(const std::vector<std::string>& words) {
  const std::optional<std::string> value = LookupVariable(words[1]);
  if (!value) ThrowCommandError("invalid key");
  PrintOut("%s %s\n", words[1].c_str(), value->c_str());
}

// Every variable in name order.
void GetAllValues(const std::vector<std::string>&) {
  {
    std::lock_guard lock(variables_mutex);
    for (const auto& [name, value] : ScriptVariables()) PrintOut("%s %s\n", name.c_str(), value.c_str());
  }
  PrintReportEnd();
}

// set_value <name> <value>
void SetValue(const std::vector<std::string>& words) {
  SetVariable(words[1], words[2]);
  PrintOk(words);
}

// default_value <name> <value>: defines the variable only when it is not defined.
void DefaultValue(const std::vector<std::string>& words) {
  {
    std::lock_guard lock(variables_mutex);  // one access: the solver thread may define it meanwhile
    ScriptVariables().try_emplace(words[1], words[2]);
  }
  PrintOk(words);
}

// verify_value <name> <expected> [tolerance]: ok when the value lies within the
// tolerance of the expected number.
void VerifyValue(const std::vector<std::string>& words) {
  if (words.size() != 3 && words.size() != 4) ThrowBadArguments(words);
  const std::optional<std::string> value = LookupVariable(words[1]);
  if (!value) ThrowCommandError("invalid key");
  const double expected = ParseReal(words[2]);
  const double tolerance = words.size() == 4 ? ParseReal(words[3]) : 0.0;
  const double actual = ParseReal(*value);
  if (!(expected - tolerance <= actual && actual <= expected + tolerance)) ThrowCommandError("unexpected value");
  PrintOk(words);
}

// skip_if_done <path> <label>: when the path exists, skips the following lines up to
// the line "LABEL: <label>".
void SkipIfDone(const std::vector<std::string>& words) {
  struct stat status;
  if (stat(words[1].c_str(), &status) == 0) SetSkipLabel(words[2]);
  PrintOk(words);
}

// if_match <text> <regular expression>: without a match anywhere in the text, skips
// the following lines up to the next end_if. Prints nothing.
void IfMatch(const std::vector<std::string>& words) {
  bool matched;
  try {
    matched = RegexSearch(words[1], words[2]);
  } catch (const RegexError& error) {
    ThrowCommandError(error.what());
  }
  SetSkipToEndIf(!matched);
}

// The flow control of scripts is this process's own: its workers get the lines it
// runs, never skip_if_done or if_match themselves.
constexpr CommandRow kRows[] = {
    {"skip_if_done", SkipIfDone, 3},
    {"get_value", GetValue, 2},
    {"get_all_values", GetAllValues, 1},
    {"set_value", SetValue, 3},
    {"default_value", DefaultValue, 3},
    {"verify_value", VerifyValue, kAnyWordCount},
    {"if_match", IfMatch, 3},
};

}  // namespace

std::span<const CommandRow> VariableCommands() { return kRows; }

}  // namespace skarvel::frontend
