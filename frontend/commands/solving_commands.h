// Command group: go, stop, wait_for_solver, is_tree_present and calc_results.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> SolvingCommands();

}  // namespace skarvel::frontend
