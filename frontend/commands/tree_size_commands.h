// Command group: node_count, estimate_schematic_tree, show_memory.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> TreeSizeCommands();

}  // namespace skarvel::frontend
