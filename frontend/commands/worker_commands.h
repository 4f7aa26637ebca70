// Command group: connect_to_workers, init_worker, get_worker_data,
// get_worker_strategy, traverse_subgames, ping, spawn, disconnect, connect.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

std::span<const CommandRow> WorkerCommands();

}  // namespace skarvel::frontend
