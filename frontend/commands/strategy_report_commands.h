// Command group: show_strategy, show_strategy_pp, show_range, show_range_grid,
// show_probs, show_stats.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> StrategyReportCommands();

}  // namespace skarvel::frontend
