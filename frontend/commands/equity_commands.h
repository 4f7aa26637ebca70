// Command group: calc_eq, calc_eq_pp, calc_eq_node.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> EquityCommands();

}  // namespace skarvel::frontend
