// Command group: is_ready and solver_time (the solving-control commands).
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> SolverControlCommands();

}  // namespace skarvel::frontend
