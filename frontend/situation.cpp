/*
 * Holds the ranges, board, pot and isomorphism flags that are set before a tree is built, and
 * turns command words into them. Parsers read and check the words first and raise a command error
 * on bad input, so a value is stored only once it is complete. SetPlayerRange passes its weights
 * through CleanRange before storing, while ParseBoard leaves storing to its caller. The Require
 * and Check functions test the stored state or a given spot and change nothing.
 */
#include "frontend/situation.h"

#include <cmath>
#include <limits>

#include "cards/hand_settings.h"
#include "cards/range_isomorphism.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

constinit std::optional<cards::PlayerRange> player_ranges[2] = {};
constinit cards::BoardCards input_board{};
constinit double pot_values[3] = {0, 0, 100};
// By default flop trees are built with isomorphism and turn trees without.
constinit std::uint8_t isomorphism_flags[4] = {0, 1, 0, 0};

namespace {

// Bit n of the mask stands for card n. The low rank is read once, so the whole scan compares
// against one value even if the setting changes meanwhile.
bool HasCardBelowLowCard(cards::CardMask mask) {
  const int low = cards::low_rank.load(std::memory_order_relaxed);
  for (int card = 0; card < cards::kCardCount; ++card)
    if ((mask >> card & 1) && cards::CardRank(card) < low) return true;
  return false;
}

// The turn or river word: exactly one card, else the bad-arguments error.
cards::CardMask OneCard(const std::vector<std::string>& words, const std::string& text) {
  cards::CardMask card = cards::ParseCards(text);
  if (cards::CardCount(card) != 1) ThrowBadArguments(words);
  return card;
}

}  // namespace

int ParsePlayer(const std::string& word) {
  if (word == "OOP" || word == "hero") return 0;
  if (word == "IP" || word == "villain") return 1;
  ThrowCommandError("incorrect player name");
}

// An end beyond the last word is cut back to it, and a start at or past the end gives an empty
// list. With five words, from 2 and to -1 reads words 2, 3 and 4.
std::vector<double> ParseNumbers(const std::vector<std::string>& words, int from, int to) {
  const int end = to < 0 ? int(words.size()) : std::min(to, int(words.size()));
  std::vector<double> values;
  for (int i = from; i < end; ++i) values.push_back(ParseReal(words[i]));
  return values;
}

// Each letter adds its bit, so "cs" gives 1 | 8 = 9 and the order of letters does not matter.
// Empty text gives 0 without an error.
int ParseSuits(const std::string& text) {
  int suits = 0;
  for (char letter : text) {
    int bit;
    switch (letter) {
      case 'c': bit = 1; break;
      case 'd': bit = 2; break;
      case 'h': bit = 4; break;
      case 's': bit = 8; break;
      default: ThrowCommandError("invalid suit");
    }
    if (suits & bit) ThrowCommandError("duplicate suit");
    suits |= bit;
  }
  return suits;
}

void RequireRanges() {
  if (!player_ranges[0] || !player_ranges[1]) ThrowCommandError("ranges not set");
}

void RequireBoard() {
  if (cards::CardCount(input_board.flop) != 3) ThrowCommandError("board not set");
}

void CheckBoardLowCard() {
  if (HasCardBelowLowCard(input_board.flop | input_board.turn | input_board.river)) ThrowCommandError("invalid card");
}

// NaN passes, because both comparisons are false for it; CleanRange turns it into 0 later.
bool IsAcceptedWeight(double weight) { return !(weight < 0) && !std::isinf(weight); }

cards::PlayerRange CleanRange(const cards::PlayerRange& weights_by_combo) {
  // All weights are checked before the copy is altered, so a bad one raises the error even on a
  // combination that would be zeroed anyway.
  for (double weight : weights_by_combo)
    if (!IsAcceptedWeight(weight)) ThrowCommandError("invalid weight");
  cards::PlayerRange range = weights_by_combo;
  const bool short_deck = cards::low_rank.load(std::memory_order_relaxed) > 0;
  for (int c = 0; c < cards::kComboCount; ++c) {
    double& weight = range[c];
    // The lower bound is strict: 0.000009 becomes 0, while exactly 0.00001 is kept.
    if (std::isnan(weight) || (weight > 0 && weight < kSmallestWeight)) weight = 0;
    // combo_masks is indexed by hand order, so the combination index has to be translated first.
    if (short_deck && HasCardBelowLowCard(cards::combo_masks[cards::combo_to_hand_order[c]])) weight = 0;
  }
  return range;
}

// player_ranges is assigned only after CleanRange has returned, so an error leaves the player's
// earlier range in place.
void SetPlayerRange(int player, const std::vector<double>& weights_by_hand_order) {
  for (double weight : weights_by_hand_order)
    if (!IsAcceptedWeight(weight)) ThrowCommandError("invalid weight");
  cards::PlayerRange given;
  // Reorders the weights from hand order to combination index, the order in which ranges are
  // stored.
  for (int c = 0; c < cards::kComboCount; ++c) given[c] = weights_by_hand_order[cards::combo_to_hand_order[c]];
  const cards::PlayerRange range = CleanRange(given);
  player_ranges[player] = range;
  if (verbosity_level > 0) {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    int nonzero = 0, rounded_to_zero = 0;
    for (int c = 0; c < cards::kComboCount; ++c) {
      min = std::min(min, range[c]);
      max = std::max(max, range[c]);
      if (range[c] > 0) ++nonzero;
      // Counts from the weights as given, since the cleaned range no longer shows which were tiny
      // or NaN. Ordinary weights dropped for a low card are not counted here.
      if (std::isnan(given[c]) || (given[c] > 0 && given[c] < kSmallestWeight)) ++rounded_to_zero;
    }
    PrintOut("[set_range %d min %.8g max %.8g nonzero %d rtz %d]\n", player, min, max, nonzero, rounded_to_zero);
  }
}

cards::BoardCards ParseBoard(const std::vector<std::string>& words) {
  std::vector<std::string> card_words;
  // A single word after the command name is the compact form, two characters a card: 6, 8 or 10
  // characters for flop, turn or river boards. "AhKd2c" splits into "Ah", "Kd" and "2c".
  if (words.size() == 2) {
    const std::string& compact = words[1];
    if (compact.size() != 6 && compact.size() != 8 && compact.size() != 10) ThrowBadArguments(words);
    for (size_t i = 0; i < compact.size(); i += 2) card_words.push_back(compact.substr(i, 2));
  } else if (words.size() >= 4 && words.size() <= 6) {
    card_words.assign(words.begin() + 1, words.end());
  } else {
    ThrowBadArguments(words);
  }
  const size_t n = card_words.size();
  cards::BoardCards board;
  // The three flop words are parsed first and joined: the flop must come out as three cards.
  board.flop = cards::ParseCards(card_words[0]) | cards::ParseCards(card_words[1]) | cards::ParseCards(card_words[2]);
  // A card repeated within the flop merges into one bit and fails here as bad arguments, before
  // the duplicate test below is reached.
  if (cards::CardCount(board.flop) != 3) ThrowBadArguments(words);
  if (n >= 4) board.turn = OneCard(words, card_words[3]);
  if (n == 5) board.river = OneCard(words, card_words[4]);
  const cards::CardMask all = board.flop | board.turn | board.river;
  // Joining the masks drops repeats: a turn equal to a flop card leaves 3 cards for 4 words, which
  // is reported as a duplicate.
  if (size_t(cards::CardCount(all)) != n) ThrowCommandError("duplicate cards");
  if (HasCardBelowLowCard(all)) ThrowCommandError("invalid card");
  return board;
}

// Takes the spot from the tree record, not from player_ranges and input_board, and looks up the
// flag by that spot's starting street.
void CheckRangeIsomorphism() {
  const int street = tree_record.spot.start_street;
  if (street == 1 || street == 2) CheckRangeIsomorphismFor(tree_record.spot, isomorphism_flags[street] != 0);
}

void CheckRangeIsomorphismFor(const TreeSpot& spot, bool isomorphism) {
  // Isomorphism merges the dealt cards of interchangeable suits: on a flop root the
  // turns and rivers, on a turn root the rivers. A river root deals nothing, so
  // there is nothing for a lopsided range to spoil there.
  if (spot.start_street != 1 && spot.start_street != 2) return;
  if (!isomorphism) return;
  // A flop root uses the flop alone even if the spot also holds a turn or river, since those cards
  // are still to be dealt in the tree.
  const cards::CardMask board = spot.start_street == 1 ? spot.board.flop : spot.board.flop | spot.board.turn;
  static const char* const kPlayerNames[2] = {"OOP", "IP"};
  for (int player = 0; player < 2; ++player) {
    // OOP is tested first, so when both ranges conflict only the OOP message is raised.
    const std::optional<std::string> conflict =
        cards::FindRangeIsomorphismConflict(kPlayerNames[player], spot.ranges[player].data(), board);
    if (conflict) ThrowCommandError(*conflict);
  }
}

}  // namespace skarvel::frontend
