// Command group: forget, rebuild_forgotten_streets, rebuild_all, solve_all_splits,
// solve_partial and explo_partial.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> ForgottenStreetCommands();

}  // namespace skarvel::frontend
