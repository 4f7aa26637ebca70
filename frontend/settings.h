// Process-wide front-end switches, set from the command line at start-up.
#pragma once

#include <chrono>

namespace skarvel::frontend {

// 1 with --verbose; above 0 enables the bracketed diagnostic lines.
extern int verbosity_level;
extern bool echo_commands;       // --echo
extern bool color_enabled;       // --color
extern bool terminate_on_error;  // --terminateonerror
extern bool suppress_ok;         // --suppressok (also set around the configuration script)
extern bool compact_messages;    // --compactmsg

// Taken once during start-up; solver_time reports the seconds since then.
extern std::chrono::system_clock::time_point program_start_time;

}  // namespace skarvel::frontend
