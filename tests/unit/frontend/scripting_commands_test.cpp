// Handlers whose effect is state rather than output: the stored settings, targets and
// variables, read back where the engine and the interpreter read them.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "cards/deck_distribution.h"
#include "engine/settings.h"
#include "eval/perf_counters.h"
#include "frontend/accuracy.h"
#include "frontend/compression.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/variables.h"
#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

// Runs each command as a typed line and then reads the stored state through the engine's or the
// interpreter's own accessors. The state belongs to the process, so a test that changes a default
// sets it back.
class ScriptingCommandsTest : public FrontEndTest {
 protected:
  static std::string Line(const std::string& line) { return Run(TokenizeLine(line)); }
};

// Names sort by byte value, so "Zeta" comes before "alpha": 'Z' is 0x5A and 'a' is 0x61. The %d
// value must come back as typed, which shows that values are not used as a format string.
TEST_F(ScriptingCommandsTest, AllValuesInByteOrderOfNamesThenEnd) {
  {
    // Variables left by earlier tests would appear in the listing. The block ends before the first
    // command runs, so a command that locks variables_mutex itself does not find it held by this
    // thread.
    std::lock_guard lock(variables_mutex);
    ScriptVariables().clear();
  }
  EXPECT_EQ(Line("get_all_values"), "END\n");
  Line("set_value build 1082");
  Line("set_value Zeta z");
  Line("set_value alpha %d");
  EXPECT_EQ(Line("get_all_values"), "Zeta z\nalpha %d\nbuild 1082\nEND\n");
  // A set end string replaces the END line of the listing; it is not added after it.
  SetEndString("DONE");
  EXPECT_EQ(Line("get_all_values"), "Zeta z\nalpha %d\nbuild 1082\nDONE\n");
  SetEndString("");
  // default_value replies ok for a variable that already exists, but leaves its value alone.
  EXPECT_EQ(Line("default_value alpha other"), "default_value ok!\n");
  EXPECT_EQ(GetVariable("alpha"), "%d");
}

// The echoed text ends its line, so an end string starts a line of its own.
TEST_F(ScriptingCommandsTest, EchoEndsItsLineBeforeTheEndString) {
  SetEndString("DONE");
  EXPECT_EQ(Line("echo hello world"), "hello world\nDONE\n");
}

// The target is kept in the form it was given, a fraction or an amount, and the other form is
// worked out from the current pot when it is read.
TEST_F(ScriptingCommandsTest, AccuracyTargetsFollowThePot) {
  Line("set_pot 0 0 60");
  EXPECT_EQ(Line("set_accuracy 0.005 fraction"), "set_accuracy ok!\n");
  // 0.005 of a pot of 60 is 0.3; after the pot becomes 120 the same fraction gives 0.6 without a
  // new set_accuracy.
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 0.3);
  EXPECT_EQ(engine::RelativeAccuracyTarget(), 0.005);
  Line("set_pot 0 0 120");
  EXPECT_DOUBLE_EQ(engine::AbsoluteAccuracyTarget(), 0.6);
  Line("set_pot 0 0 100");
  // Without the word "fraction" the 5 is an amount, so over a pot of 100 the relative target is
  // 0.05.
  Line("set_accuracy 5");
  EXPECT_EQ(engine::AbsoluteAccuracyTarget(), 5);
  EXPECT_EQ(engine::RelativeAccuracyTarget(), 0.05);
  // An amount of 5 over a pot of 0 has no finite fraction, and the reader must cope with infinity.
  Line("set_pot 0 0 0");
  EXPECT_TRUE(std::isinf(engine::RelativeAccuracyTarget()));
  Line("set_pot 0 0 100");
  // Recalc targets are fractions of the pot: without a tree, of the set pot, as the
  // accuracy targets are.
  Line("set_recalc_accuracy 0.1 0.2 0.3");
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(1), 10);
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(2), 20);
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(3), 30);
  // Halving the pot halves all three targets, for example 0.1 * 50 = 5, so they too are computed
  // on reading.
  Line("set_pot 0 0 50");
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(1), 5);
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(2), 10);
  EXPECT_DOUBLE_EQ(engine::RecalcTarget(3), 15);
  Line("set_pot 0 0 100");
  // A refused line leaves the earlier target of 5 in force.
  EXPECT_EQ(Line("set_accuracy -1"), "ERROR: set_accuracy incorrect or missing argument\n");
  EXPECT_EQ(engine::AbsoluteAccuracyTarget(), 5);
}

TEST_F(ScriptingCommandsTest, SettingsLandWhereTheEngineReadsThem) {
  Line("set_threads 3");
  EXPECT_EQ(engine::GetSolverThreads(), 3);
  // Both 0 and the oversized 5000 end up as the OpenMP maximum, not as an error or the previous 3.
  Line("set_threads 0");
  EXPECT_EQ(engine::GetSolverThreads(), omp_get_max_threads());
  Line("set_threads 5000");
  EXPECT_EQ(engine::GetSolverThreads(), omp_get_max_threads());
  Line("set_info_freq 7");
  EXPECT_EQ(engine::ProgressInterval(), 7);
  Line("set_simd_level 12");
  EXPECT_EQ(engine::simd_level.load(), 12);
  // An unaccepted level keeps the stored 12; it is not clamped.
  Line("set_simd_level 17");
  EXPECT_EQ(engine::simd_level.load(), 12);
  Line("set_eval_mode 1");
  Line("set_eval_cap 100");
  Line("set_prefetch_mode 0");
  Line("set_precision -1.5");
  EXPECT_EQ(engine::eval_mode.load(), 1);
  EXPECT_EQ(engine::eval_cap.load(), 100);
  EXPECT_EQ(engine::prefetch_mode.load(), 0);
  EXPECT_EQ(engine::precision_setting.load(), -1.5);
  Line("enable_numa fake");
  EXPECT_EQ(engine::numa_mode.load(), engine::kNumaFake);
  Line("enable_river_strategy 0");
  Line("enable_adaptive_precision 0");
  Line("enable_ui_notifications 1");
  Line("enable_progress_bar 1");
  EXPECT_FALSE(engine::river_strategy_enabled.load());
  EXPECT_FALSE(engine::adaptive_precision.load());
  EXPECT_TRUE(engine::ui_notifications_enabled.load());
  EXPECT_TRUE(engine::progress_bar_enabled.load());
  Line("enable_avx512 1");
  // Asking for the loop turns it on only in a build with SKARVEL_AVX512, so the expectation
  // follows the macro.
  EXPECT_EQ(engine::Avx512LoopEnabled(), SKARVEL_AVX512 != 0);
  Line("set_eval_flag alt1 1");
  EXPECT_TRUE(eval::EvalFlagSet(eval::kEvalFlagAlt1));
  Line("set_eval_flag alt1 0");
  // This compares the whole flag word, so it also fails if another test left a different flag set.
  EXPECT_EQ(eval::eval_flags.load(), 0);
  Line("enable_perf_counters 1");
  EXPECT_TRUE(eval::PerfCountingEnabled());
  Line("enable_perf_counters 0");
  EXPECT_FALSE(eval::PerfCountingEnabled());
  // Restore the defaults other tests may rely on.
  Line("set_simd_level 16");
  Line("set_eval_mode 3");
  Line("set_eval_cap 72");
  Line("set_prefetch_mode 2");
  Line("set_precision 0");
  Line("enable_numa 0");
  Line("enable_river_strategy 1");
  Line("enable_adaptive_precision 1");
  Line("enable_ui_notifications 0");
  Line("enable_progress_bar 0");
  Line("set_info_freq 25");
  Line(SKARVEL_AVX512 ? "enable_avx512 1" : "enable_avx512 0");
}

// The first word goes to flag 1 and the second to flag 2. Neither "no" nor "00" switches flag 1
// off.
TEST_F(ScriptingCommandsTest, IsomorphismFlagsAndTheDeckDistribution) {
  Line("set_isomorphism no 0");
  EXPECT_EQ(isomorphism_flags[1], 1);
  EXPECT_EQ(isomorphism_flags[2], 0);
  Line("set_isomorphism 00 1");
  EXPECT_EQ(isomorphism_flags[1], 1);
  EXPECT_EQ(isomorphism_flags[2], 1);

  // A deck without any weight cannot be dealt from, so it is refused before the distribution or
  // the flags change.
  std::string zeros = "set_deck_distribution";
  for (int i = 0; i < 52; ++i) zeros += " 0";
  EXPECT_EQ(Line(zeros), "ERROR: set_deck_distribution incorrect or missing argument\n");
  EXPECT_FALSE(cards::deck_distribution_set);
  EXPECT_EQ(isomorphism_flags[1], 1);

  std::string one_card = "set_deck_distribution 1";
  for (int i = 1; i < 52; ++i) one_card += " 0";
  EXPECT_EQ(Line(one_card), "set_deck_distribution ok!\n");
  EXPECT_TRUE(cards::deck_distribution_set);
  EXPECT_EQ(cards::deck_distribution[0], 1);
  EXPECT_EQ(cards::deck_distribution[51], 0);
  // Accepting this uneven deck clears both flags, because suits with different weights are no
  // longer interchangeable.
  EXPECT_EQ(isomorphism_flags[1], 0);
  EXPECT_EQ(isomorphism_flags[2], 0);

  std::string negative = "set_deck_distribution -1";
  for (int i = 1; i < 52; ++i) negative += " 1";
  EXPECT_EQ(Line(negative), "ERROR: set_deck_distribution invalid weight\n");
  EXPECT_EQ(cards::deck_distribution[0], 1);  // the previous distribution stays

  // Finite weights whose sum overflows would deal every card with weight 0.
  std::string huge = "set_deck_distribution";
  // 52 * 1e308 is 5.2e309, above the double maximum of about 1.8e308, while 52 * 1e300 below still
  // fits. The check is therefore on the sum and not on the size of one weight.
  for (int i = 0; i < 52; ++i) huge += " 1e308";
  EXPECT_EQ(Line(huge), "ERROR: set_deck_distribution incorrect or missing argument\n");
  EXPECT_EQ(cards::deck_distribution[0], 1);
  EXPECT_EQ(cards::deck_distribution[1], 0);
  std::string large = "set_deck_distribution";
  for (int i = 0; i < 52; ++i) large += " 1e300";
  EXPECT_EQ(Line(large), "set_deck_distribution ok!\n");
  EXPECT_EQ(cards::deck_distribution[1], 1e300);
  Line("set_isomorphism 1 0");
}

// Both command names write the same setting. The number 7 is stored as kCompressionFast and -3 as
// kCompressionAuto, while the upper-case word AUTO is refused and changes nothing.
TEST_F(ScriptingCommandsTest, CompressionSettingIsStored) {
  Line("set_compression medium");
  EXPECT_EQ(compression_setting, kCompressionMedium);
  Line("qk7_set_compression 7");
  EXPECT_EQ(compression_setting, kCompressionFast);
  EXPECT_EQ(Line("set_compression AUTO"), "ERROR: Invalid value\n");
  EXPECT_EQ(compression_setting, kCompressionFast);
  Line("set_compression -3");
  EXPECT_EQ(compression_setting, kCompressionAuto);
  Line("set_scheduler 0");
  EXPECT_EQ(scheduler_setting, 0);
  Line("set_scheduler 1");
}

}  // namespace
}  // namespace skarvel::frontend
