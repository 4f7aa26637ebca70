// Command group: set_compression, get_actual_compression (and their qk7_ aliases), set_scheduler.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> CompressionCommands();

}  // namespace skarvel::frontend
