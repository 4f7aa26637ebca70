// The command state of the process: everything a command line can change that a
// later command reads (the situation, the line tree, the settings of the solver,
// the evaluator and the front end, the script state, where the output goes), taken
// and put back as a whole. A default CommandState holds the values of a program that has run no
// command. Each field is listed once more, with the place in the process it is kept
// in, in the one list that taking and applying the state both read
// (startup_state.cpp); a test runs every setting a master sends on to its workers on a
// visiting master's session and checks the plain one afterwards. Start-up keeps the state it ends with, which a worker whose master has
// left goes back to: the next master then finds it as a freshly started worker
// with the same command line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/deck_distribution.h"
#include "cards/hand_settings.h"
#include "engine/settings.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/stdout_redirect.h"
#include "storage/io/line_node.h"

namespace skarvel::frontend {

// A line tree held as a value: a copy copies the tree.
struct LineTreeValue {
  std::unique_ptr<storage::LineNode> root;  // null: no line

  LineTreeValue() = default;
  LineTreeValue(const LineTreeValue& other) : root(other.root ? CopyLineTree(*other.root) : nullptr) {}
  LineTreeValue(LineTreeValue&&) noexcept = default;
  LineTreeValue& operator=(LineTreeValue other) noexcept {
    root = std::move(other.root);
    return *this;
  }
};

struct CommandState {
  // The situation.
  std::optional<cards::PlayerRange> ranges[2];
  cards::BoardCards board{};
  double pot[3] = {0, 0, 100};
  std::uint8_t isomorphism[4] = {0, 1, 0, 0};
  cards::DeckWeights deck_distribution{};
  bool deck_distribution_set = false;
  cards::HandRules hand_rules{};

  // The line tree (null: no line) and the tree information lines (which a build
  // empties and a load replaces). What belongs to a built tree (its record, see
  // tree_state.h) is no command state: a tree that stays keeps it, one that goes
  // takes it along.
  LineTreeValue lines;
  std::vector<std::string> tree_info_lines;

  // Settings. The accuracy and re-solve targets follow from their settings and the pot.
  std::int32_t compression = kCompressionAuto;
  std::int32_t scheduler = 1;
  double target_accuracy = 0;
  bool accuracy_is_fraction = false;
  double recalc_fractions[3] = {0, 0, 0};  // flop, turn, river
  int solver_threads = 0;  // 0: the OpenMP maximum
  int progress_interval = engine::kDefaultProgressInterval;
  int simd_level = engine::kMaxSimdLevel;
  int eval_mode = engine::kDefaultEvalMode;
  int eval_cap = engine::kDefaultEvalCap;
  bool avx512_enabled = SKARVEL_AVX512 != 0;
  bool river_strategy_enabled = true;
  int numa_mode = engine::kNumaOff;
  bool ui_notifications_enabled = false;
  bool progress_bar_enabled = false;
  double precision = 0.0;
  bool adaptive_precision = true;
  int prefetch_mode = engine::kDefaultPrefetchMode;
  bool eval_flag_alt1 = false;
  bool perf_counting = false;

  // Script state: variables, the end string, the "#" lines of the next reply and
  // flow control (a label searched, a skip to end_if).
  std::map<std::string, std::string> variables;
  std::string end_string;
  bool pass_comment_lines = false;
  std::string skip_label;
  bool skip_to_end_if = false;

  // Where standard output goes (stdoutredi).
  StdoutTarget output;
};

// The state now. No solver may run. Throws when it cannot be kept (memory or
// descriptors short), having changed nothing.
CommandState CurrentCommandState();
// Makes `state` the state now, whole, moving from it. A failure (std::system_error
// when standard output cannot be sent where the state says) changes nothing, `state`
// included. No solver may run; the accuracy targets follow the pot
// of the tree there is, or the restored pot.
void ApplyCommandState(CommandState&& state);

// Keeps the state now as the start-up state: once start-up has run its command
// line and scripts, before the process serves its first line.
void TakeStartupSnapshot();
// Back to the start-up state (nothing before TakeStartupSnapshot): a master that takes
// the process as its worker starts from it (session.h).
void RestoreStartupState();

}  // namespace skarvel::frontend
