/*
 * Joins the rows of the command groups into one table and answers lookups by command name. The
 * table is gathered on the first call of CommandTable and never changes afterwards, so the row
 * pointers from FindCommand stay valid until static destruction. The flag queries share one path:
 * find the row, then test one bit of its flags.
 */
#include "frontend/command_table.h"

#include "frontend/commands/command_groups.h"

namespace skarvel::frontend {

namespace {

using CommandGroup = std::span<const CommandRow> (*)();

constexpr CommandGroup kCommandGroups[] = {
    SolverControlCommands,
    SolvingCommands,
    ForgottenStreetCommands,
    ScriptCommands,
    HandEvalCommands,
    InfoCommands,
    SituationCommands,
    LineCommands,
    TreeCommands,
    TreeFileCommands,
    NodeDisplayCommands,
    NodeEditCommands,
    StrategyReportCommands,
    ValueCommands,
    EquityCommands,
    TreeSizeCommands,
    CompressionCommands,
    VariableCommands,
    ScriptOutputCommands,
    SolverSettingsCommands,
    AccuracyCommands,
    AlgorithmAndCategoryCommands,
    WorkerCommands,
};

}  // namespace

const std::vector<CommandRow>& CommandTable() {
  // A local static is initialized once even when several threads make the first call. No group
  // function may call CommandTable, since that would re-enter this initialization.
  static const std::vector<CommandRow> table = [] {
    std::vector<CommandRow> rows;
    for (CommandGroup group : kCommandGroups) {
      std::span<const CommandRow> group_rows = group();
      rows.insert(rows.end(), group_rows.begin(), group_rows.end());
    }
    return rows;
  }();
  return table;
}

const CommandRow* FindCommand(std::string_view name) {
  for (const CommandRow& row : CommandTable()) {
    // The comparison is exact and case-sensitive, and the first match wins, so of two equal names
    // the earlier group's row would hide the other.
    if (name == row.name) return &row;
  }
  return nullptr;
}

namespace {

bool HasFlag(std::string_view name, CommandFlag flag) {
  const CommandRow* row = FindCommand(name);
  return row != nullptr && (row->flags & flag) != 0;
}

}  // namespace

bool IsForwardedCommand(std::string_view name) { return HasFlag(name, kForwarded); }

bool IsRefusedWhileSolving(std::string_view name) { return HasFlag(name, kRefusedWhileSolving); }

bool IsQuietCommand(std::string_view name) { return HasFlag(name, kQuiet); }

bool IsRefusedWithWorkers(std::string_view name) { return HasFlag(name, kRefusedWithWorkers); }

bool EditsBuiltTree(std::string_view name) { return HasFlag(name, kEditsBuiltTree); }

}  // namespace skarvel::frontend
