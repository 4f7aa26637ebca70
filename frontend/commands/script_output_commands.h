// Command group: echo, repeat, set_end_string, sleep, take_a_break, stdoutredi, stdoutredi_append, stdoutback.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> ScriptOutputCommands();

}  // namespace skarvel::frontend
