// The option library's headers bring a static stream initialiser with them, which
// runs before the processor test: hence this file's place in frontend/startup/,
// compiled without AVX. The parsing itself runs after the processor test.
#include <tclap/CmdLine.h>

#include <cstdio>

#include "frontend/startup/options.h"

namespace skarvel::frontend {

// Each argument object registers itself with cmd as it is constructed, so all of them must be
// declared before parse runs, and they must outlive it because the values are read from them
// afterwards.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLineOptions& options) {
  try {
    // The blank is the separator between a flag and its value, "1082" is the text --version
    // prints, and true adds the --help and --version switches.
    TCLAP::CmdLine cmd("", ' ', "1082", true);
    TCLAP::SwitchArg verbose("v", "verbose", "show debug information", cmd);
    TCLAP::SwitchArg terminate("t", "terminateonerror", "terminate process on error", cmd);
    TCLAP::SwitchArg server("s", "server", "run as a server", cmd);
    TCLAP::SwitchArg color("r", "color", "color text", cmd);
    // The library only checks that the value is an int. Its range is left to ServerPort.
    TCLAP::ValueArg<int> port("p", "port", "server port (default 5251)", false, 5251, "port", cmd);
    TCLAP::SwitchArg echo("o", "echo", "echo commands", cmd);
    TCLAP::SwitchArg compact("m", "compactmsg", "show only single-line solver messages", cmd);
    TCLAP::SwitchArg suppress("k", "suppressok", "suppress ok-messages", cmd);
    TCLAP::SwitchArg exit_after("e", "exit", "exit after client disconnects", cmd);
    // Repeated uses add up in the order given, but -d and -c fill separate lists, so how the two
    // were interleaved on the command line is lost.
    TCLAP::MultiArg<std::string> pscmd("d", "pscmd", "execute command after script is loaded", false, "command",
                                       cmd);
    TCLAP::MultiArg<std::string> command("c", "cmd", "execute command", false, "command", cmd);
    TCLAP::MultiArg<std::string> var("a", "var", "set value of a variable (set_value/get_value/$name in script)",
                                     false, "name=value", cmd);
    TCLAP::UnlabeledValueArg<std::string> filename("filename", "script to load", false, "", "script.txt", cmd);
    cmd.parse(argc, argv);

    // Reached only after a successful parse, so rejected declarations leave the caller's options
    // untouched.
    options.verbose = verbose.getValue();
    options.terminate_on_error = terminate.getValue();
    options.server = server.getValue();
    options.color = color.getValue();
    options.port = port.getValue();
    options.echo = echo.getValue();
    options.compact_messages = compact.getValue();
    options.suppress_ok = suppress.getValue();
    options.exit_after_disconnect = exit_after.getValue();
    options.post_script_commands = pscmd.getValue();
    options.commands = command.getValue();
    options.variables = var.getValue();
    options.script_file = filename.getValue();
  } catch (const TCLAP::ArgException& error) {
    std::fprintf(stderr, "error: %s for arg %s\n", error.error().c_str(), error.argId().c_str());
    return 1;
  }
  return std::nullopt;
}

unsigned ServerPort(const CommandLineOptions& options) {
  // The cast lets one comparison cover both ends: -1 becomes 4294967295 and 70000 stays 70000, so
  // both give 0, while 65535 passes. With --server, --port 0 also gives 0, the same as no server.
  unsigned port = static_cast<unsigned>(options.port);
  return options.server && port < 65536 ? port : 0;
}

}  // namespace skarvel::frontend
