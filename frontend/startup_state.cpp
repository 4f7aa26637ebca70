#include "frontend/startup_state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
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

// A place in the process that is read and written through functions.
template <class Get, class Set>
struct Through {
  Get get;
  Set set;
};
template <class Get, class Set>
Through(Get, Set) -> Through<Get, Set>;

// Takes a field of the state from its place.
struct Take {
  template <class T>
  void operator()(T& field, const T& place) const {
    field = place;
  }
  template <class T, std::size_t N>
  void operator()(T (&field)[N], const T (&place)[N]) const {
    std::ranges::copy(place, field);
  }
  template <class T>
  void operator()(T& field, const std::atomic<T>& place) const {
    field = place.load();
  }
  template <class T, class Get, class Set>
  void operator()(T& field, const Through<Get, Set>& place) const {
    field = place.get();
  }
};

// Puts a field of the state in its place, moving it there.
struct Put {
  template <class T>
  void operator()(T& field, T& place) const {
    place = std::move(field);
  }
  template <class T, std::size_t N>
  void operator()(T (&field)[N], T (&place)[N]) const {
    std::ranges::move(field, place);
  }
  template <class T>
  void operator()(T& field, std::atomic<T>& place) const {
    place.store(field);
  }
  template <class T, class Get, class Set>
  void operator()(T& field, const Through<Get, Set>& place) const {
    place.set(std::move(field));
  }
};

void SendOutputTo(const StdoutTarget& target) {
  if (!ApplyStdoutTarget(target))
    throw std::system_error(errno, std::generic_category(), "can't send standard output where the session sent it");
}

void SetHandRules(const cards::HandRules& rules) {
  cards::SetLowRank(rules.low_rank);
  cards::SetMustUseHoleCards(rules.must_use_hole_cards);
  cards::SetHandTypeOrder(rules.hand_type_order);
}

// Every field of the command state with the place in the process it is kept in: the
// one list that taking the state and applying it both read, in the order a state is
// applied. A field missing here would leak from a master's session into the plain one.
template <class Visit>
void ForEachField(CommandState& state, Visit visit) {
  // First: the one place that may fail to take its value, before anything changed.
  visit(state.output, Through{CurrentStdoutTarget, SendOutputTo});

  visit(state.ranges, player_ranges);
  visit(state.board, input_board);
  visit(state.pot, pot_values);
  visit(state.isomorphism, isomorphism_flags);
  visit(state.deck_distribution, cards::deck_distribution);
  visit(state.deck_distribution_set, cards::deck_distribution_set);
  visit(state.hand_rules, Through{cards::CurrentHandRules, SetHandRules});

  visit(state.lines.root, Through{[] { return CopyLineTree(SchematicTree()); },
                                  [](std::unique_ptr<storage::LineNode> root) { ReplaceSchematicTree(std::move(root)); }});
  visit(state.tree_info_lines, tree_info_lines);

  visit(state.compression, compression_setting);
  visit(state.scheduler, scheduler_setting);
  visit(state.target_accuracy, target_accuracy);
  visit(state.accuracy_is_fraction, accuracy_is_fraction);
  visit(state.recalc_fractions, recalc_fractions);
  visit(state.solver_threads, Through{engine::GetSolverThreads, engine::SetSolverThreads});
  visit(state.progress_interval, Through{engine::ProgressInterval, engine::SetProgressInterval});
  visit(state.simd_level, engine::simd_level);
  visit(state.eval_mode, engine::eval_mode);
  visit(state.eval_cap, engine::eval_cap);
  visit(state.avx512_enabled, engine::avx512_enabled);
  visit(state.river_strategy_enabled, engine::river_strategy_enabled);
  visit(state.numa_mode, engine::numa_mode);
  visit(state.ui_notifications_enabled, engine::ui_notifications_enabled);
  visit(state.progress_bar_enabled, engine::progress_bar_enabled);
  visit(state.precision, engine::precision_setting);
  visit(state.adaptive_precision, engine::adaptive_precision);
  visit(state.prefetch_mode, engine::prefetch_mode);
  visit(state.eval_flag_alt1, Through{[] { return eval::EvalFlagSet(eval::kEvalFlagAlt1); },
                                      [](bool on) { eval::SetEvalFlagBit(eval::kEvalFlagAlt1, on); }});
  visit(state.perf_counting, Through{eval::PerfCountingEnabled, eval::SetPerfCounting});

  visit(state.variables, Through{[] {
                                   std::lock_guard lock(variables_mutex);
                                   return ScriptVariables();
                                 },
                                 [](std::map<std::string, std::string> variables) {
                                   std::lock_guard lock(variables_mutex);
                                   ScriptVariables() = std::move(variables);
                                 }});
  visit(state.end_string, Through{EndStringSet, SetEndString});  // a master's line hides it while it runs
  visit(state.pass_comment_lines, pass_comment_lines);
  visit(state.skip_label, Through{SkipLabelNow, SetSkipLabel});
  visit(state.skip_to_end_if, Through{SkipsToEndIf, SetSkipToEndIf});
}

}  // namespace

CommandState CurrentCommandState() {
  CommandState state;
  ForEachField(state, Take{});
  return state;
}

void ApplyCommandState(CommandState&& state) {
  if (!state.lines.root) state.lines.root = std::make_unique<storage::LineNode>();
  ForEachField(state, Put{});
  RecomputeAccuracyTargets();  // after the pot and the fractions
}

void TakeStartupSnapshot() { StartupState() = CurrentCommandState(); }

void RestoreStartupState() {
  if (StartupState()) ApplyCommandState(CommandState(*StartupState()));
}

}  // namespace skarvel::frontend
