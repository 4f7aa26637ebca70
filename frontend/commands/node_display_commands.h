// Command group: show_node, show_children, show_all_lines.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> NodeDisplayCommands();

}  // namespace skarvel::frontend
