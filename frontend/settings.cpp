/*
 * Defines the process-wide front-end switches with constant initialization, so static initializers
 * in other files already see their defaults.
 */
#include "frontend/settings.h"

namespace skarvel::frontend {

constinit int verbosity_level = 0;
constinit bool echo_commands = false;
constinit bool color_enabled = false;
constinit bool terminate_on_error = false;
constinit bool suppress_ok = false;
constinit bool compact_messages = false;
constinit std::chrono::system_clock::time_point program_start_time{};

}  // namespace skarvel::frontend
