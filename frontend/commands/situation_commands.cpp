#include "frontend/commands/command_groups.h"

#include <atomic>
#include <cmath>

#include "cards/deck_distribution.h"
#include "frontend/accuracy.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"

namespace skarvel::frontend {

namespace {

// set_range <player> <1326 weights in hand order>
void SetRange(const std::vector<std::string>& words) {
  const int player = ParsePlayer(words[1]);
  SetPlayerRange(player, ParseNumbers(words, 2, -1));
  PrintOk(words);
}

// set_board <cards>: one compact word (AsKdQh, AsKdQh7c, AsKdQh7c2s) or three to
// five card words.
void SetBoard(const std::vector<std::string>& words) {
  input_board = ParseBoard(words);
  PrintOk(words);
}

// set_pot <a> <b> <pot>: three integers; the third is the pot.
void SetPot(const std::vector<std::string>& words) {
  const double values[3] = {double(ParseInt32(words[1])), double(ParseInt32(words[2])), double(ParseInt32(words[3]))};
  pot_values[0] = values[0];
  pot_values[1] = values[1];
  std::atomic_ref<double>(pot_values[2]).store(values[2], std::memory_order_relaxed);
  UpdateAccuracy();
  PrintOk(words);
}

// set_deck_distribution <52 weights by card number: 2c .. Ac, 2d .. As>
void SetDeckDistribution(const std::vector<std::string>& words) {
  const std::vector<double> values = ParseNumbers(words, 1, -1);
  for (double value : values)
    if (!IsAcceptedWeight(value)) ThrowCommandError("invalid weight");
  double sum = 0;
  for (double value : values) sum += value;
  // A sum beyond double (finite weights near the maximum) would weigh every dealt card 0.
  if (values.size() != cards::deck_distribution.size() || !(sum > kEpsilon) || !std::isfinite(sum))
    ThrowBadArguments(words);
  std::copy(values.begin(), values.end(), cards::deck_distribution.begin());
  isomorphism_flags[1] = 0;
  isomorphism_flags[2] = 0;
  cards::deck_distribution_set = true;
  if (verbosity_level > 0) PrintOut("[set_deck_distribution (implicit set_isomorphism 0 0)]\n");
  PrintOk(words);
}

constexpr CommandRow kRows[] = {
    {"set_range", SetRange, 1328, kForwarded},
    {"set_board", SetBoard, kAnyWordCount, kForwarded},
    {"set_pot", SetPot, 4, kForwarded},
    {"set_deck_distribution", SetDeckDistribution, 53, kForwarded},
};

}  // namespace

std::span<const CommandRow> SituationCommands() { return kRows; }

}  // namespace skarvel::frontend
