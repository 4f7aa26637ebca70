// Command group: lock_node, unlock_node, set_strategy, combo_lock_node,
// show_locked_combos.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> NodeEditCommands();

}  // namespace skarvel::frontend
