#include "frontend/startup_state.h"

#include <mutex>
#include <utility>

#include "eval/perf_counters.h"
#include "frontend/accuracy.h"
#include "frontend/interpreter.h"
#include "frontend/line_tree.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/tree_info.h"
#include "frontend/variables.h"

namespace skarvel::frontend {

namespace {

// The state start-up ended with; empty until TakeStartupSnapshot.
std::optional<CommandState>& StartupState() {
  static std::optional<CommandState> state;
  return state;
}

}  // namespace

CommandState CurrentCommandState() {
  CommandState state;
  state.ranges[0] = player_ranges[0];
  state.ranges[1] = player_ranges[1];
  state.board = input_board;
  for (int i = 0; i < 3; ++i) state.pot[i] = pot_values[i];
  for (int i = 0; i < 4; ++i) state.isomorphism[i] = isomorphism_flags[i];
  state.deck_distribution = cards::deck_distribution;
  state.deck_distribution_set = cards::deck_distribution_set;
  state.hand_rules = cards::CurrentHandRules();

  state.lines.root = CopyLineTree(SchematicTree());
  state.tree_info_lines = tree_info_lines;

  state.compression = compression_setting;
  state.scheduler = scheduler_setting;
  state.target_accuracy = target_accuracy;
  state.accuracy_is_fraction = accuracy_is_fraction;
  for (int street = 0; street < 3; ++street) state.recalc_fractions[street] = recalc_fractions[street];
  state.solver_threads = engine::GetSolverThreads();
  state.progress_interval = engine::ProgressInterval();
  state.simd_level = engine::simd_level;
  state.eval_mode = engine::eval_mode;
  state.eval_cap = engine::eval_cap;
  state.avx512_enabled = engine::avx512_enabled;
  state.river_strategy_enabled = engine::river_strategy_enabled;
  state.numa_mode = engine::numa_mode;
  state.ui_notifications_enabled = engine::ui_notifications_enabled;
  state.progress_bar_enabled = engine::progress_bar_enabled;
  state.precision = engine::precision_setting;
  state.adaptive_precision = engine::adaptive_precision;
  state.prefetch_mode = engine::prefetch_mode;
  state.eval_flag_alt1 = eval::EvalFlagSet(eval::kEvalFlagAlt1);
  state.perf_counting = eval::PerfCountingEnabled();

  {
    std::lock_guard lock(variables_mutex);
    state.variables = ScriptVariables();
  }
  state.end_string = EndStringSet();  // a master's line hides it while it runs
  state.pass_comment_lines = pass_comment_lines;
  state.skip_label = SkipLabelNow();
  state.skip_to_end_if = SkipsToEndIf();
  state.output = CurrentStdoutTarget();
  return state;
}

void ApplyCommandState(CommandState state) {
  // What could fail first: below, nothing but moves and stores.
  if (!state.lines.root) state.lines.root = std::make_unique<storage::LineNode>();

  player_ranges[0] = state.ranges[0];
  player_ranges[1] = state.ranges[1];
  input_board = state.board;
  for (int i = 0; i < 3; ++i) pot_values[i] = state.pot[i];
  for (int i = 0; i < 4; ++i) isomorphism_flags[i] = state.isomorphism[i];
  cards::deck_distribution = state.deck_distribution;
  cards::deck_distribution_set = state.deck_distribution_set;
  cards::SetLowRank(state.hand_rules.low_rank);
  cards::SetMustUseHoleCards(state.hand_rules.must_use_hole_cards);
  cards::SetHandTypeOrder(state.hand_rules.hand_type_order);

  ReplaceSchematicTree(std::move(state.lines.root));
  tree_info_lines = std::move(state.tree_info_lines);

  compression_setting = state.compression;
  scheduler_setting = state.scheduler;
  target_accuracy = state.target_accuracy;
  accuracy_is_fraction = state.accuracy_is_fraction;
  for (int street = 0; street < 3; ++street) recalc_fractions[street] = state.recalc_fractions[street];
  RecomputeAccuracyTargets();  // after the pot and the fractions
  engine::SetSolverThreads(state.solver_threads);
  engine::SetProgressInterval(state.progress_interval);
  engine::simd_level = state.simd_level;
  engine::eval_mode = state.eval_mode;
  engine::eval_cap = state.eval_cap;
  engine::avx512_enabled = state.avx512_enabled;
  engine::river_strategy_enabled = state.river_strategy_enabled;
  engine::numa_mode = state.numa_mode;
  engine::ui_notifications_enabled = state.ui_notifications_enabled;
  engine::progress_bar_enabled = state.progress_bar_enabled;
  engine::precision_setting = state.precision;
  engine::adaptive_precision = state.adaptive_precision;
  engine::prefetch_mode = state.prefetch_mode;
  eval::SetEvalFlagBit(eval::kEvalFlagAlt1, state.eval_flag_alt1);
  eval::SetPerfCounting(state.perf_counting);

  {
    std::lock_guard lock(variables_mutex);
    ScriptVariables() = std::move(state.variables);
  }
  SetSkipLabel(std::move(state.skip_label));
  SetSkipToEndIf(state.skip_to_end_if);
  SetEndString(std::move(state.end_string));
  pass_comment_lines = state.pass_comment_lines;
  ApplyStdoutTarget(state.output);
}

void TakeStartupSnapshot() { StartupState() = CurrentCommandState(); }

void RestoreStartupState() {
  if (StartupState()) ApplyCommandState(*StartupState());
}

}  // namespace skarvel::frontend
