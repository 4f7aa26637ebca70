/*
 * Turns command words into engine, evaluator and frontend settings. A typical handler gets the
 * words with the command name at index 0, checks its argument, stores it and prints the ok line.
 * IntegerInRange and SwitchWord throw on a bad word before the assignment happens, so a refused
 * command leaves the setting as it was. The performance counters are switched on and reported from
 * here too.
 */
#include "frontend/commands/command_groups.h"

#include <omp.h>

#include <cmath>
#include <string>

#include "engine/settings.h"
#include "eval/perf_counters.h"
#include "frontend/commands/report_end.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"

namespace skarvel::frontend {

namespace {

// Word 1 as an integer within [low, high], else the bad-arguments error.
int IntegerInRange(const std::vector<std::string>& words, int low, int high) {
  const int value = ParseInt32(words[1]);
  // Both bounds are accepted values: with 1 and 16, the words 1 and 16 pass while 0 and 17 are
  // refused.
  if (value < low || value > high) ThrowBadArguments(words);
  return value;
}

// A switch word: exactly "0" or "1".
bool SwitchWord(const std::vector<std::string>& words, const std::string& word) {
  // The text is compared, not its numeric value, so "01" and "true" are refused as well.
  if (word != "0" && word != "1") ThrowBadArguments(words);
  return word == "1";
}

// set_threads <n>: below 1 means the OpenMP maximum; more than kMaxSolverThreads is refused.
void SetThreads(const std::vector<std::string>& words) {
  int count = ParseInt32(words[1]);
  if (count > engine::kMaxSolverThreads) ThrowBadArguments(words);
  if (count < 1) count = omp_get_max_threads();
  engine::SetSolverThreads(count);
  PrintOk(words);
}

void SetInfoFreq(const std::vector<std::string>& words) {
  // The upper bound is the largest int, so in effect only zero and negative intervals are refused.
  engine::SetProgressInterval(IntegerInRange(words, 1, INT32_MAX));
  PrintOk(words);
}

void SetSimdLevel(const std::vector<std::string>& words) {
  engine::simd_level = IntegerInRange(words, 1, 16);
  PrintOk(words);
}

void SetEvalMode(const std::vector<std::string>& words) {
  engine::eval_mode = IntegerInRange(words, 0, engine::kMaxEvalMode);
  PrintOk(words);
}

void SetEvalCap(const std::vector<std::string>& words) {
  // The lower bound is 1 here, unlike the mode settings, which accept 0.
  engine::eval_cap = IntegerInRange(words, 1, engine::kMaxEvalCap);
  PrintOk(words);
}

// set_eval_flag alt1 <0|1>
void SetEvalFlag(const std::vector<std::string>& words) {
  if (words[1] != "alt1") ThrowBadArguments(words);
  eval::SetEvalFlagBit(eval::kEvalFlagAlt1, SwitchWord(words, words[2]));
  PrintOk(words);
}

void SetPrefetchMode(const std::vector<std::string>& words) {
  engine::prefetch_mode = IntegerInRange(words, 0, engine::kMaxPrefetchMode);
  PrintOk(words);
}

// set_precision <real in [-2, 2]>
void SetPrecision(const std::vector<std::string>& words) {
  const double exponent = ParseReal(words[1]);
  // The negated comparison also refuses a NaN, which compares false with everything; writing it as
  // fabs(exponent) > limit would let a NaN through.
  if (!(std::fabs(exponent) <= engine::kMaxPrecisionExponent)) ThrowBadArguments(words);
  engine::precision_setting = exponent;
  PrintOk(words);
}

void EnableAdaptivePrecision(const std::vector<std::string>& words) {
  engine::adaptive_precision = SwitchWord(words, words[1]);
  PrintOk(words);
}

// enable_avx512 <0|1>: stored in both programs; the AVX2 program never acts on it.
void EnableAvx512(const std::vector<std::string>& words) {
  engine::avx512_enabled = SwitchWord(words, words[1]);
  PrintOk(words);
}

// enable_numa <0|1|fake>
void EnableNuma(const std::vector<std::string>& words) {
  const std::string& word = words[1];
  // "fake" has to be tested before SwitchWord sees the word, because SwitchWord throws on anything
  // but "0" and "1".
  if (word == "fake")
    engine::numa_mode = engine::kNumaFake;
  else
    engine::numa_mode = SwitchWord(words, word) ? engine::kNumaOn : engine::kNumaOff;
  PrintOk(words);
}

void EnableRiverStrategy(const std::vector<std::string>& words) {
  engine::river_strategy_enabled = SwitchWord(words, words[1]);
  PrintOk(words);
}

void EnableUiNotifications(const std::vector<std::string>& words) {
  engine::ui_notifications_enabled = SwitchWord(words, words[1]);
  PrintOk(words);
}

void EnableProgressBar(const std::vector<std::string>& words) {
  engine::progress_bar_enabled = SwitchWord(words, words[1]);
  PrintOk(words);
}

// set_isomorphism <flop> <turn>: only the exact word "0" turns a flag off.
void SetIsomorphism(const std::vector<std::string>& words) {
  // No word is refused here, unlike with SwitchWord: "set_isomorphism 0 off" clears flag 1 but
  // sets flag 2, since "off" is not "0".
  isomorphism_flags[1] = words[1] != "0";
  isomorphism_flags[2] = words[2] != "0";
  PrintOk(words);
}

// Reads none of its words and stores nothing; the command is merely acknowledged.
void SetPriorityClass(const std::vector<std::string>& words) { PrintOk(words); }

// ignore_mem_check <on|off>: accepted, no effect.
void IgnoreMemCheck(const std::vector<std::string>& words) {
  if (words[1] != "on" && words[1] != "off") ThrowBadArguments(words);
  PrintOk(words);
}

void EnablePerfCounters(const std::vector<std::string>& words) {
  eval::SetPerfCounting(SwitchWord(words, words[1]));
  PrintOk(words);
}

void ShowPerfCounters(const std::vector<std::string>&) {
  // The report is collected in a string first and then sent through the frontend's output, so the
  // end line follows the counters.
  std::string report;
  eval::PrintPerfCounters(report);
  AppendOutput(report);
  PrintReportEnd();
}

// The number in a row counts the command name too, so 2 means one argument. Handlers read words[1]
// and words[2] without a size check, so a row's count must cover the highest index its handler
// uses. SetThreads serves two names.
constexpr CommandRow kRows[] = {
    {"set_threads", SetThreads, 2},
    {"set_priority_class", SetPriorityClass, 2},
    {"set_info_freq", SetInfoFreq, 2},
    {"qk7_set_threads", SetThreads, 2},
    {"set_isomorphism", SetIsomorphism, 3, kForwarded},
    {"enable_avx512", EnableAvx512, 2},
    {"enable_numa", EnableNuma, 2},
    {"enable_river_strategy", EnableRiverStrategy, 2, kForwarded},
    {"enable_ui_notifications", EnableUiNotifications, 2},
    {"enable_progress_bar", EnableProgressBar, 2},
    {"ignore_mem_check", IgnoreMemCheck, 2},
    {"set_simd_level", SetSimdLevel, 2, kForwarded},
    {"set_eval_mode", SetEvalMode, 2, kForwarded},
    {"set_eval_cap", SetEvalCap, 2},
    {"set_eval_flag", SetEvalFlag, 3, kForwarded},
    {"set_prefetch_mode", SetPrefetchMode, 2},
    {"set_precision", SetPrecision, 2, kForwarded},
    {"enable_adaptive_precision", EnableAdaptivePrecision, 2, kForwarded},
    {"enable_perf_counters", EnablePerfCounters, 2},
    {"show_perf_counters", ShowPerfCounters, kAnyWordCount},
};

}  // namespace

std::span<const CommandRow> SolverSettingsCommands() { return kRows; }

}  // namespace skarvel::frontend
