#include "frontend/commands/command_groups.h"

#include <cmath>

#include "engine/settings.h"
#include "frontend/accuracy.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"

namespace skarvel::frontend {

namespace {

// set_accuracy <value> [fraction]: the exploitability at which the solver stops,
// absolute or as a fraction of the pot.
void SetAccuracy(const std::vector<std::string>& words) {
  if (words.size() < 2) ThrowBadArguments(words);
  const double value = ParseReal(words[1]);
  if (!(value >= 0)) ThrowBadArguments(words);
  target_accuracy = value;
  accuracy_is_fraction = words.size() > 2 && words[2] == "fraction";
  UpdateAccuracy();
  PrintOk(words);
}

// set_recalc_accuracy <flop> <turn> <river>: fractions of the pot (AccuracyPot), kept as
// given; their targets follow the pot as set_accuracy's do.
void SetRecalcAccuracy(const std::vector<std::string>& words) {
  const double flop = ParseReal(words[1]), turn = ParseReal(words[2]), river = ParseReal(words[3]);
  recalc_fractions[0] = flop;
  recalc_fractions[1] = turn;
  recalc_fractions[2] = river;
  RecomputeAccuracyTargets();
  PrintOk(words);
}

void SetAlwaysRecalc(const std::vector<std::string>& words) { PrintOk(words); }

constexpr CommandRow kRows[] = {
    {"set_recalc_accuracy", SetRecalcAccuracy, 4, kForwarded},
    {"set_accuracy", SetAccuracy, kAnyWordCount, kForwarded},
    {"set_always_recalc", SetAlwaysRecalc, kAnyWordCount},
};

}  // namespace

std::span<const CommandRow> AccuracyCommands() { return kRows; }

}  // namespace skarvel::frontend
