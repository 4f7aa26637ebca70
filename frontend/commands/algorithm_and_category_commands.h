// Command group: list_algorithms, get_curr_alg, set_algorithm, show_settings, show_tree_params, show_category_names, show_categories.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> AlgorithmAndCategoryCommands();

}  // namespace skarvel::frontend
