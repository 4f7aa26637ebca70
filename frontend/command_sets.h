// Fixed sets of command names looked at by the command sources.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace skarvel::frontend {

// Lines with these commands are never sent on to worker processes.
inline constexpr std::array<std::string_view, 12> not_forwarded_commands = {
    "connect",      "connect_to_workers", "disconnect",    "calc_results",     "load_script", "ping",
    "wait_for_solver", "exit",            "dump_tree",     "show_strategy",    "show_strategy_pp", "show_range"};

// Commands that refuse to run while this process's solver runs: sent on to the
// workers while it runs, they would change the trees the solve is using.
inline constexpr std::array<std::string_view, 9> refused_while_solving_commands = {
    "go",        "build_tree", "free_tree",     "cut_line", "set_compression", "qk7_set_compression",
    "load_tree", "dump_tree",  "show_metadata"};

// The server loop neither echoes these requests nor their replies.
inline constexpr std::array<std::string_view, 2> quiet_commands = {"ping", "traverse_subgames"};

inline bool IsNotForwardedCommand(std::string_view name) {
  return std::find(not_forwarded_commands.begin(), not_forwarded_commands.end(), name) !=
         not_forwarded_commands.end();
}

inline bool IsRefusedWhileSolving(std::string_view name) {
  return std::find(refused_while_solving_commands.begin(), refused_while_solving_commands.end(), name) !=
         refused_while_solving_commands.end();
}

inline bool IsQuietCommand(std::string_view name) {
  return std::find(quiet_commands.begin(), quiet_commands.end(), name) != quiet_commands.end();
}

}  // namespace skarvel::frontend
