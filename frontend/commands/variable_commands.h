// Command group: get_value, get_all_values, set_value, default_value, verify_value, skip_if_done, if_match.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> VariableCommands();

}  // namespace skarvel::frontend
