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

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/message.h"

namespace skarvel::frontend {

// One call of a handler: the words of its line (word 0 is the command name), the
// payload that came with the line and the payload its reply carries (sent when not
// empty). Only requests of the command server carry payloads.
struct CommandCall {
  const std::vector<std::string>& words;
  const net::Bytes& request_payload;
  net::Bytes& reply_payload;
};

// A handler reports failures by throwing (see output.h). Most take the words of
// their line alone; those that read or write payloads take the whole call.
class CommandHandler {
 public:
  using WordsHandler = void (*)(const std::vector<std::string>& words);
  using CallHandler = void (*)(const CommandCall& call);

  constexpr CommandHandler(WordsHandler handler) : words_(handler) {}
  constexpr CommandHandler(CallHandler handler) : call_(handler) {}

  void operator()(const CommandCall& call) const {
    if (call_ != nullptr)
      call_(call);
    else
      words_(call.words);
  }
  bool operator==(std::nullptr_t) const { return words_ == nullptr && call_ == nullptr; }

 private:
  WordsHandler words_ = nullptr;
  CallHandler call_ = nullptr;
};

// The word count of a command that checks its own arguments.
inline constexpr int kAnyWordCount = -1;

// What the command sources need to know about a command, as bits of CommandRow::flags.
enum CommandFlag : unsigned {
  // Lines with this command are sent on to this process's workers: it changes what
  // their passes or queries read (the spot, the tree, its edits, the solver's
  // settings). Every other command is this process's own (its console, output,
  // variables, threads, queries) and reaches no worker.
  kForwarded = 1u << 0,
  // Refused while this process's solver runs, and then never sent on to the
  // workers: they would change the trees the solve is using, or drift from this
  // process. Judged once per line (frontend/line_judgement.h); the handlers
  // themselves do not look whether the solver runs.
  kRefusedWhileSolving = 1u << 1,
  // The server loop echoes neither its requests nor their replies.
  kQuiet = 1u << 2,
  // Refused while this process has workers, which then do not get the line either
  // (judged as kRefusedWhileSolving is).
  kRefusedWithWorkers = 1u << 3,
  // Changes the built tree (its edits, its shape or its streets): with workers,
  // refused while that tree was dealt to another list of workers (StaleWorkerTreeError),
  // which may hold none of it; go refuses to solve it anyway until it is built again.
  kEditsBuiltTree = 1u << 4,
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

// The flags of the row named `name`; a name without a row has none.
bool IsForwardedCommand(std::string_view name);
bool IsRefusedWhileSolving(std::string_view name);
bool IsQuietCommand(std::string_view name);
bool IsRefusedWithWorkers(std::string_view name);
bool EditsBuiltTree(std::string_view name);

}  // namespace skarvel::frontend
