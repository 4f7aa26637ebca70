// Command group: the hand-evaluation settings and eval_hand.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> HandEvalCommands();

}  // namespace skarvel::frontend
