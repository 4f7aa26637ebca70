// Command group: the solver and evaluator settings and the performance counters.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> SolverSettingsCommands();

}  // namespace skarvel::frontend
