#include "frontend/command_table.h"

#include "frontend/commands/accuracy_commands.h"
#include "frontend/commands/algorithm_and_category_commands.h"
#include "frontend/commands/compression_commands.h"
#include "frontend/commands/equity_commands.h"
#include "frontend/commands/forgotten_street_commands.h"
#include "frontend/commands/hand_eval_commands.h"
#include "frontend/commands/info_commands.h"
#include "frontend/commands/line_commands.h"
#include "frontend/commands/node_edit_commands.h"
#include "frontend/commands/node_display_commands.h"
#include "frontend/commands/script_commands.h"
#include "frontend/commands/script_output_commands.h"
#include "frontend/commands/situation_commands.h"
#include "frontend/commands/solver_control_commands.h"
#include "frontend/commands/solver_settings_commands.h"
#include "frontend/commands/solving_commands.h"
#include "frontend/commands/strategy_report_commands.h"
#include "frontend/commands/tree_commands.h"
#include "frontend/commands/tree_file_commands.h"
#include "frontend/commands/tree_size_commands.h"
#include "frontend/commands/value_commands.h"
#include "frontend/commands/variable_commands.h"
#include "frontend/commands/worker_commands.h"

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
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace skarvel::frontend
