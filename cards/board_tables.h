// The card tables of a tree's board: the root hand list, one TurnTables record per
// turn card that can be dealt and, per turn, one RiverTables record per river card,
// each with its hand list in showdown order and the maps between the lists. With
// suit isomorphism on, interchangeable dealt cards share one record whose weight
// counts them. All cards are in the tree's (canonical) suits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/deck_distribution.h"
#include "cards/hand_settings.h"
#include "cards/run_records.h"

namespace skarvel::cards {

// (higher card << 8) | lower card of a two-card hand.
constexpr std::uint16_t CardPair(CardMask hand) {
  return static_cast<std::uint16_t>((63 - std::countl_zero(hand)) << 8 | std::countr_zero(hand));
}
// The card bytes of the batch kernels: low byte 4 x lower card, high byte 4 x higher card.
constexpr std::uint16_t CardOffsets(CardMask hand) {
  return static_cast<std::uint16_t>((63 - std::countl_zero(hand)) << 10 | std::countr_zero(hand) << 2);
}

using ComboPositions = std::vector<std::int16_t>;  // 1326 entries: ComboIndex -> position, -1 absent
using CardPositions = std::array<std::int16_t, kCardCount>;  // card -> record index, -1 none

struct RiverTables {
  CardMask board = 0;  // the five board cards
  std::int32_t card = -1;
  std::int32_t weight = 1;  // river cards this record stands for
  std::vector<CardMask> hands;  // weakest first
  std::vector<std::uint16_t> card_pairs;
  std::vector<std::uint16_t> card_offsets;
  ComboPositions hand_index;
  std::vector<std::int32_t> strengths;
  std::vector<std::int16_t> run_lengths;  // maximal runs of equal strength, in list order
  // Entry 0: per hand its position in the turn's list; entry k: the turn position of
  // the hand with the river card's suit s exchanged with suit s + k.
  std::vector<std::vector<std::int16_t>> copy_maps;
  std::vector<ShortRunRecord> short_runs;
  std::vector<LongRunRecord> long_runs;
  // With a deck distribution in force when the tables were built: per copy k the deck
  // weight of the card it stands for (suit + k), and the record's normaliser. Empty
  // (and 1) without one.
  std::vector<double> copy_deck_weights;
  double deck_normaliser = 1.0;
};

struct TurnTables {
  // Lists the river cards of rank low_rank or above that can follow `card` (only
  // `river_card` when it is >= 0). Throws BoardSetupError when a deck distribution
  // gives them no weight. The deck weights are those of the current tree
  // (canonical_deck_weights) unless given.
  TurnTables(CardMask flop, int card, int weight, int river_card, bool isomorphism, int low_rank,
             const DeckWeights* deck_weights = nullptr);

  CardMask board = 0;  // flop and turn
  std::int32_t card = -1;
  std::int32_t weight = 1;
  std::vector<CardMask> hands;  // weakest first
  std::vector<std::uint16_t> card_pairs;
  ComboPositions hand_index;
  std::vector<std::int32_t> strengths;
  // Entry 0: per hand its root position; entry k: the root position of its k-th suit twin.
  std::vector<std::vector<std::int16_t>> copy_maps;
  std::vector<RiverTables> rivers;
  std::vector<std::int32_t> river_hand_counts;
  CardPositions river_index;
  std::vector<double> copy_deck_weights;  // as in RiverTables
  double deck_normaliser = 1.0;
};

class BoardTables {
 public:
  BoardTables() { turn_index.fill(-1); }
  // Lists the turn cards (only `turn_card` when it is >= 0) and each turn's river
  // cards under the hand settings in force, which the tables keep; hand lists stay
  // empty until BuildHandLists. Throws BoardSetupError when a deck distribution
  // gives the dealt cards of a list no weight. The deck weights are those of the
  // current tree (canonical_deck_weights) unless given.
  BoardTables(CardMask flop, int turn_card, int river_card, bool isomorphism,
              const DeckWeights* deck_weights = nullptr);

  // Fills the root list (combinations off the flop with weight > 0 in either range,
  // ComboIndex order) and every turn's and river's lists, four turns in parallel.
  // Throws BoardSetupError when a suit twin of a listed hand is not listed.
  void BuildHandLists(const double* oop_range, const double* ip_range);

  // The settings the tables were made with: the low card of the dealt cards, and the
  // rules of the hand lists' strengths (BuildHandLists runs under the same). They stay
  // the tables' whatever is set later.
  HandRules rules;
  CardMask flop = 0;
  std::vector<CardMask> hands;
  std::vector<std::uint16_t> card_pairs;
  ComboPositions hand_index;
  std::vector<TurnTables> turns;
  std::vector<std::int32_t> turn_hand_counts;
  std::vector<std::vector<std::int32_t>> river_hand_counts;
  CardPositions turn_index;
};

// Builds turn record t's hand list and those of all its rivers; the error text of a
// missing suit twin, if any.
std::optional<std::string> BuildTurnTables(BoardTables& tables, int t);

// A river card while the river list is built.
struct DealtCard {
  std::int32_t key = 0;
  std::int32_t weight = 1;
  std::int32_t card = -1;
};

// River-list order: cards outside the dominant suit (-1: none) first, then by key,
// rank and suit; so the dominant suit's cards come last, by rank.
bool CompareRiverCards(const DealtCard& a, const DealtCard& b, int dominant_suit);

// The suit holding the most cards of the board (lower suit on ties) when it holds at
// least two; else -1.
int DominantSuit(CardMask board);

}  // namespace skarvel::cards
