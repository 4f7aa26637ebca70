// The command table: rows of name, handler and word count, gathered from the
// command groups under frontend/commands/.
//
// Adding a command group:
//   1. Write frontend/commands/<group>_commands.cpp with
//        std::span<const CommandRow> <Group>Commands();
//      returning a constexpr array of rows, e.g.
//        constexpr CommandRow kRows[] = {{"echo", Echo, kAnyWordCount}, ...};
//   2. Declare <Group>Commands in frontend/commands/command_groups.h and add one
//      line "<Group>Commands," to kCommandGroups in command_table.cpp.
// Names must be unique across all groups (a unit test checks this).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::frontend {

// A handler receives the words of its line (word 0 is the command name) and
// reports failures by throwing (see output.h).
using CommandHandler = void (*)(const std::vector<std::string>& words);

// The word count of a command that checks its own arguments.
inline constexpr int kAnyWordCount = -1;

struct CommandRow {
  const char* name;
  CommandHandler handler;
  int word_count;  // exact number of words including the command name, or kAnyWordCount
};

// Every row of every group, in group order.
const std::vector<CommandRow>& CommandTable();

// The row named exactly `name`, or nullptr.
const CommandRow* FindCommand(std::string_view name);

}  // namespace skarvel::frontend
