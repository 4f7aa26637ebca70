// The command table: rows of name, handler, word count and flags, gathered from
// the command groups under frontend/commands/.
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

// What the command sources need to know about a command, as bits of CommandRow::flags.
enum CommandFlag : unsigned {
  // Lines with this command are never sent on to worker processes.
  kNotForwarded = 1u << 0,
  // Refused while this process's solver runs: sent on to the workers while it
  // runs, it would change the trees the solve is using.
  kRefusedWhileSolving = 1u << 1,
  // The server loop echoes neither its requests nor their replies.
  kQuiet = 1u << 2,
};

struct CommandRow {
  const char* name;
  CommandHandler handler;
  int word_count;      // exact number of words including the command name, or kAnyWordCount
  unsigned flags = 0;  // CommandFlag bits
};

// Every row of every group, in group order.
const std::vector<CommandRow>& CommandTable();

// The row named exactly `name`, or nullptr.
const CommandRow* FindCommand(std::string_view name);

// The flags of the row named `name`; a name without a row has none, except "exit"
// (run by the interpreter itself), which is never forwarded.
bool IsNotForwardedCommand(std::string_view name);
bool IsRefusedWhileSolving(std::string_view name);
bool IsQuietCommand(std::string_view name);

}  // namespace skarvel::frontend
