// Command group: set_accuracy, set_recalc_accuracy, set_always_recalc.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> AccuracyCommands();

}  // namespace skarvel::frontend
