// Command group: add_line, force_line, remove_line, clear_lines, free_schematic_tree, set_eff_stack, show_effective_stack.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> LineCommands();

}  // namespace skarvel::frontend
