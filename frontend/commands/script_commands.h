// Command group: load_script.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> ScriptCommands();

}  // namespace skarvel::frontend
