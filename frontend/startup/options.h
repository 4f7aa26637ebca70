// The command-line options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace skarvel::frontend {

struct CommandLineOptions {
  bool verbose = false;
  bool terminate_on_error = false;
  bool server = false;
  bool color = false;
  bool echo = false;
  bool compact_messages = false;
  bool suppress_ok = false;
  bool exit_after_disconnect = false;
  int port = 5251;
  std::vector<std::string> post_script_commands;  // --pscmd, in order
  std::vector<std::string> commands;              // --cmd, in order
  std::vector<std::string> variables;             // --var name=value, in order
  std::string script_file;                        // empty when none was given
};

// Parses the command line. --help, --version and parse errors are answered by the
// option library, which ends the process. Returns an exit status only when the
// option declarations themselves are rejected.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLineOptions& options);

// The server port: the --port value when --server is given and the value, read as
// an unsigned number, is below 65536; otherwise 0 (no server).
unsigned ServerPort(const CommandLineOptions& options);

}  // namespace skarvel::frontend
