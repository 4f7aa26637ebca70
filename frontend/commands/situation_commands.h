// Command group: set_range, set_board, set_pot, set_deck_distribution.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> SituationCommands();

}  // namespace skarvel::frontend
