/*
 * Takes the process from its raw command line to its command loop. Built-in variables and options
 * come first, then the tables, the thread team, the solver reports, the worker transport and, if
 * asked for, the server port. Only then does user input run, in a fixed order: --var values, the
 * command list, the configuration script, the script file, the post-script commands. A port that
 * cannot be opened, a bad variable or a missing script file ends the start-up with status 1.
 */
#include "frontend/program.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "frontend/build_info.h"
#include "frontend/command_sources.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/settings.h"
#include "frontend/solver_reports.h"
#include "frontend/startup_state.h"
#include "frontend/startup/cpu_info.h"
#include "frontend/startup/options.h"
#include "frontend/text_utils.h"
#include "frontend/variables.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

namespace {

constinit int warm_up_value = 0;
constinit long long warm_up_sum = 0;

bool FileExists(const std::string& path) {
  // stat follows links and also succeeds for a directory; a path it cannot reach for whatever
  // reason counts as missing.
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

void FlushAll() {
  // FlushOutput only hands the text to stdio; the fflush after it makes the text appear at once
  // even when standard output is a pipe.
  FlushOutput();
  std::fflush(stdout);
}

void PresetVariables(const char* instruction_set) {
  SetVariable("cpu_instruction_set", instruction_set);
  SetVariable("build", kBuildNumber);
  SetVariable("build_date", kBuildDate);
  SetVariable("build_time", kBuildTime);
  SetVariable("cpu_vendor", GetCPUVendor());
  SetVariable("cpu_brand", GetCPUBrand());
  SetVariable("operating_system", "linux");
}

void ApplyOptions(const CommandLineOptions& options) {
  if (options.verbose) verbosity_level = 1;
  terminate_on_error = options.terminate_on_error;
  color_enabled = options.color;
  echo_commands = options.echo;
  compact_messages = options.compact_messages;
  suppress_ok = options.suppress_ok;
}

// One --var value, "name=value" with blanks around either allowed (a piece of
// only blanks is kept as it is).
void SetVariableOption(const std::string& text) {
  std::vector<std::string> pieces = SplitString(text, '=');
  if (pieces.size() != 2) ThrowCommandError("invalid variable");
  std::string name = TrimSpaces(pieces[0]);
  std::string value = TrimSpaces(pieces[1]);
  if (name.empty() || value.empty()) ThrowCommandError("invalid variable");
  SetVariable(name, value);
}

// False after printing the error of an invalid --var.
bool ApplyVariableOptions(const std::vector<std::string>& values) {
  try {
    // The first bad value ends the loop; variables set before it stay set.
    for (const std::string& value : values) SetVariableOption(value);
  } catch (const std::runtime_error& error) {
    WriteColor(31);
    std::string text = error.what();
    if (text.empty() || text.back() != '\n') text += '\n';
    AppendOutput(text);
    // Flushed before the reset code is written, as the text would otherwise leave the buffer only
    // after that code and miss the red.
    FlushAll();
    ResetColor();
    return false;
  }
  return true;
}

// The directory of the running executable, with its final '/'; empty when unknown.
std::string ExecutableDirectory() {
  char path[PATH_MAX];
  // Resolves the link to the real file, so "/opt/s/skarvel" gives "/opt/s/" even when it was
  // started through a symbolic link elsewhere.
  if (realpath("/proc/self/exe", path) == nullptr) return {};
  std::string text(path);
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

// skarvel_config.txt beside the executable, run without ok lines unless --verbose.
void RunConfigurationScript() {
  std::string directory = ExecutableDirectory();
  if (directory.empty()) return;
  std::string path = directory + "skarvel_config.txt";
  if (!FileExists(path)) return;
  // The script runs under a changed global setting, so the value is saved here and put back for
  // what runs later.
  bool saved_suppress_ok = suppress_ok;
  if (verbosity_level == 0) suppress_ok = true;
  DispatchCommand({"load_script", path});
  suppress_ok = saved_suppress_ok;
}

void RunCommandList(const std::vector<std::string>& commands) {
  for (const std::string& command : commands) RunCommandText(command);
  FlushAll();
}

}  // namespace

void PrintBanner() {
  // Bold, unlike the codes of WriteColor, which begin with 0.
  if (color_enabled) std::printf("\33[1;%dm", 35);
  std::printf("Skarvel free (linux) build %s %s (%s, %s)\n", kBuildNumber, kInstructionSetWord, kBuildDate,
              kBuildTime);
  std::fflush(stdout);
  if (color_enabled) std::fputs("\33[0m", stdout);
  if (verbosity_level > 0) std::printf("[verbosity %d]\n", verbosity_level);
}

void WarmUpThreadPool(int x) {
  warm_up_value = x;
  // Each thread adds into its own copy of sum, and the copies are added up at the end; x = 2 gives
  // 2 * 499500 = 999000.
  long long sum = 0;
#pragma omp parallel for reduction(+ : sum)
  for (int i = 0; i < 1000; ++i) sum += static_cast<long long>(i) * warm_up_value;
  warm_up_sum = sum;
}

int RunProgram(int argc, char** argv, const char* instruction_set) {
  PresetVariables(instruction_set);
  CommandLineOptions options;
  // A status here means the program is done already, before tables are built or a port is opened.
  if (std::optional<int> status = ParseCommandLine(argc, argv, options)) return *status;
  ApplyOptions(options);
  unsigned port = ServerPort(options);

  cards::InitEvalTables();
  WarmUpThreadPool(0);
  program_start_time = std::chrono::system_clock::now();
  PrintBanner();
  cards::InitComboTables();
  InstallSolverReports();
  InstallWorkerTransport();
  if (port > 0 && !OpenCommandServer(port)) return 1;

  if (!ApplyVariableOptions(options.variables)) return 1;
  RunCommandList(options.commands);
  RunConfigurationScript();
  if (!options.script_file.empty()) {
    if (!FileExists(options.script_file)) {
      std::printf("ERROR: can't find file '%s'\n", options.script_file.c_str());
      return 1;
    }
    DispatchCommand({"load_script", options.script_file});
  }
  RunCommandList(options.post_script_commands);

  if (command_server != nullptr) {
    // Has to follow the start-up scripts and commands, so that the snapshot is of the state they
    // leave.
    TakeStartupSnapshot();  // what a worker goes back to when its master leaves
    RunServerLoop(*command_server, options.exit_after_disconnect);
  } else {
    RunStandardInput();
  }
  return 0;
}

}  // namespace skarvel::frontend
