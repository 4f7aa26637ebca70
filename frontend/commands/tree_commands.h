// Command group: build_tree, free_tree, cut_line, set_rake, set_ev_boost,
// reset_tree_info, add_info_line, show_tree_info.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> TreeCommands();

}  // namespace skarvel::frontend
