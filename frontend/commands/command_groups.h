// The command groups: each frontend/commands/<group>_commands.cpp holds the rows of
// one group of commands, and command_table.cpp joins the groups into the command
// table, in the order below.
#pragma once

#include <span>

#include "frontend/command_table.h"

namespace skarvel::frontend {

// solver_control_commands.cpp: is_ready and solver_time (the solving-control commands).
std::span<const CommandRow> SolverControlCommands();

// solving_commands.cpp: go, stop, wait_for_solver, is_tree_present and calc_results.
std::span<const CommandRow> SolvingCommands();

// forgotten_street_commands.cpp: forget, rebuild_forgotten_streets, rebuild_all, solve_all_splits, solve_partial
//   and explo_partial.
std::span<const CommandRow> ForgottenStreetCommands();

// script_commands.cpp: load_script.
std::span<const CommandRow> ScriptCommands();

// hand_eval_commands.cpp: the hand-evaluation settings and eval_hand.
std::span<const CommandRow> HandEvalCommands();

// info_commands.cpp: help, show_hand_order, get_instruction_set, show_cpu_info.
std::span<const CommandRow> InfoCommands();

// situation_commands.cpp: set_range, set_board, set_pot, set_deck_distribution.
std::span<const CommandRow> SituationCommands();

// line_commands.cpp: add_line, force_line, remove_line, clear_lines, free_schematic_tree, set_eff_stack,
//   show_effective_stack.
std::span<const CommandRow> LineCommands();

// tree_commands.cpp: build_tree, free_tree, cut_line, set_rake, set_ev_boost, reset_tree_info, add_info_line,
//   show_tree_info.
std::span<const CommandRow> TreeCommands();

// tree_file_commands.cpp: load_tree, show_metadata, dump_tree.
std::span<const CommandRow> TreeFileCommands();

// node_display_commands.cpp: show_node, show_children, show_all_lines.
std::span<const CommandRow> NodeDisplayCommands();

// node_edit_commands.cpp: lock_node, unlock_node, set_strategy, combo_lock_node, show_locked_combos.
std::span<const CommandRow> NodeEditCommands();

// strategy_report_commands.cpp: show_strategy, show_strategy_pp, show_range, show_range_grid, show_probs,
//   show_stats.
std::span<const CommandRow> StrategyReportCommands();

// value_commands.cpp: calc_ev, calc_ev_pp, calc_ev_line, calc_line_freq, calc_global_freq.
std::span<const CommandRow> ValueCommands();

// equity_commands.cpp: calc_eq, calc_eq_pp, calc_eq_node.
std::span<const CommandRow> EquityCommands();

// tree_size_commands.cpp: node_count, estimate_schematic_tree, show_memory.
std::span<const CommandRow> TreeSizeCommands();

// compression_commands.cpp: set_compression, get_actual_compression (and their qk7_ aliases), set_scheduler.
std::span<const CommandRow> CompressionCommands();

// variable_commands.cpp: get_value, get_all_values, set_value, default_value, verify_value, skip_if_done,
//   if_match.
std::span<const CommandRow> VariableCommands();

// script_output_commands.cpp: echo, repeat, set_end_string, sleep, take_a_break, stdoutredi, stdoutredi_append,
//   stdoutback.
std::span<const CommandRow> ScriptOutputCommands();

// solver_settings_commands.cpp: the solver and evaluator settings and the performance counters.
std::span<const CommandRow> SolverSettingsCommands();

// accuracy_commands.cpp: set_accuracy, set_recalc_accuracy, set_always_recalc.
std::span<const CommandRow> AccuracyCommands();

// algorithm_and_category_commands.cpp: list_algorithms, get_curr_alg, set_algorithm, show_settings,
//   show_tree_params, show_category_names, show_categories.
std::span<const CommandRow> AlgorithmAndCategoryCommands();

// worker_commands.cpp: connect_to_workers, init_worker, get_worker_data, get_worker_strategy, traverse_subgames,
//   ping, spawn, disconnect, connect.
std::span<const CommandRow> WorkerCommands();

}  // namespace skarvel::frontend
