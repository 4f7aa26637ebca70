// Command group: help, show_hand_order, get_instruction_set, show_cpu_info.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> InfoCommands();

}  // namespace skarvel::frontend
