// Command group: calc_ev, calc_ev_pp, calc_ev_line, calc_line_freq, calc_global_freq.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> ValueCommands();

}  // namespace skarvel::frontend
