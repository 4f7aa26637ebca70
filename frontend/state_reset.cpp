#include "frontend/state_reset.h"

#include "cards/deck_distribution.h"
#include "cards/hand_settings.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/solver_thread.h"
#include "engine/traverse/averaging.h"
#include "eval/perf_counters.h"
#include "frontend/accuracy.h"
#include "frontend/compression.h"
#include "frontend/interpreter.h"
#include "frontend/line_tree.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/situation.h"
#include "frontend/stdout_redirect.h"
#include "frontend/tree_build.h"
#include "frontend/tree_info.h"
#include "frontend/tree_state.h"
#include "frontend/variables.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

namespace {

void ResetSolverAndTree() {
  if (engine::SolverIsRunning()) engine::RequestSolverStop();
  engine::WaitSolverEnd();
  DisconnectWorkers();
  engine::ResetWorkerIdentity();
  ReleaseTree();
  ClearLines();
  effective_stack = 0;
  tree_board = {};
  tree_ranges[0] = tree_ranges[1] = {};
  tree_pot_values[0] = tree_pot_values[1] = tree_pot_values[2] = 0;
  start_street = 0;
  tree_info_lines.clear();
}

void ResetSituation() {
  player_ranges[0].reset();
  player_ranges[1].reset();
  input_board = {};
  pot_values[0] = pot_values[1] = 0;
  pot_values[2] = 100;
  isomorphism_flags[0] = isomorphism_flags[2] = isomorphism_flags[3] = 0;
  isomorphism_flags[1] = 1;
  cards::deck_distribution = {};
  cards::deck_distribution_set = false;
  cards::SetLowRank(0);
  cards::SetMustUseHoleCards(0);
  cards::ReadHandTypeOrder();
}

void ResetSettings() {
  compression_setting = kCompressionAuto;
  actual_compression = kCompressionNone;
  scheduler_setting = 1;
  target_accuracy = 0;
  accuracy_is_fraction = false;
  engine::SetAccuracyTargets(0, 0);
  for (double& fraction : recalc_fractions) fraction = 0;
  engine::SetRecalcTargets(0, 0, 0);
  engine::SetRakeParams(0, 0);
  engine::SetSolverThreads(0);
  engine::SetProgressInterval(engine::kDefaultProgressInterval);
  engine::simd_level = engine::kMaxSimdLevel;
  engine::eval_mode = engine::kDefaultEvalMode;
  engine::eval_cap = engine::kDefaultEvalCap;
  engine::avx512_enabled = SKARVEL_AVX512 != 0;
  engine::river_strategy_enabled = true;
  engine::numa_mode = engine::kNumaOff;
  engine::ui_notifications_enabled = false;
  engine::progress_bar_enabled = false;
  engine::precision_setting = 0.0;
  engine::adaptive_precision = true;
  engine::prefetch_mode = engine::kDefaultPrefetchMode;
  engine::averaging_delay = engine::kDefaultAveragingDelay;
  eval::SetEvalFlagBit(eval::kEvalFlagAlt1, false);
  eval::SetPerfCounting(false);
}

void ResetScriptState() {
  {
    std::lock_guard lock(variables_mutex);
    ScriptVariables().clear();
  }
  SetSkipLabel("");
  SetSkipToEndIf(false);
  SetEndString("");
  SetCurrentCommand("");
  TakeOutput();
  pass_comment_lines = false;
  RestoreStdout();
  RequestPayload().clear();
  ReplyPayload().clear();
}

}  // namespace

void ResetCommandState() {
  ResetSolverAndTree();
  ResetSituation();
  ResetSettings();
  ResetScriptState();
}

}  // namespace skarvel::frontend
