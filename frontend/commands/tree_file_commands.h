// Command group: load_tree, show_metadata, dump_tree.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> TreeFileCommands();

}  // namespace skarvel::frontend
