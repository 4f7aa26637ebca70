/*
 * Lays out the turn and river cards that can follow a flop, then fills the hand list of each
 * resulting board. The work has two stages: the constructors create the card records with their
 * weights and deck normalisers, and BuildHandLists later adds the hands from the two ranges. Lists
 * are built from the top down, since a turn's list is made from the root's hands and index, and a
 * river's from its turn's. Turns are built in parallel, each writing only its own record and count
 * slots, and failures are thrown after the parallel loop has ended.
 */
#include "cards/board_tables.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "cards/board_setup_error.h"
#include "cards/deck_distribution.h"
#include "cards/hand_list.h"
#include "cards/hand_settings.h"

namespace skarvel::cards {
namespace {

constexpr int kBuildThreads = 4;

// Each suit fills 13 consecutive bits of the mask, so shifting by whole suits and masking with
// 0x1fff isolates one suit's ranks.
int SuitsPresent(CardMask cards) {
  int count = 0;
  for (int s = 0; s < kSuitCount; ++s) count += (cards >> (kRankCount * s) & 0x1fff) != 0;
  return count;
}

// The cards of rank `low` or above that can be dealt on `board`, suit-major, ranks
// ascending. With isomorphism the board's suits are 0..k-1 and suit k stands for the
// absent suits k..3 with weight 4 - k.
std::vector<DealtCard> DealableCards(CardMask board, bool isomorphism, int low) {
  // On a flop holding suits 0 and 1, those two are listed card by card and suit 2 stands for suits
  // 2 and 3 with weight 2. Without isomorphism all four suits are listed, each card with weight 1.
  const int listed_suits = isomorphism ? SuitsPresent(board) : kSuitCount;
  std::vector<DealtCard> cards;
  for (int suit = 0; suit < listed_suits; ++suit)
    for (int rank = low; rank < kRankCount; ++rank) {
      int card = CardNumber(rank, suit);
      if (!(board & CardBit(card))) cards.push_back({0, 1, card});
    }
  // No test against the board is needed here: the board holds no card of this suit, provided its
  // suits are numbered from 0 without gaps.
  if (listed_suits < kSuitCount)
    for (int rank = low; rank < kRankCount; ++rank)
      cards.push_back({0, kSuitCount - listed_suits, CardNumber(rank, listed_suits)});
  return cards;
}

// With a deck distribution: each record's copy weights, and as its normaliser the total
// weight of the records over the deck weight of every card they stand for. A root's
// fixed card is never dealt, so its weight may be 0 (its normaliser stays 1).
template <typename Record>
void SetDeckWeights(std::vector<Record>& records, bool fixed_card, const DeckWeights* deck_weights) {
  if (!deck_distribution_set || records.empty()) return;
  const DeckWeights& weights = deck_weights != nullptr ? *deck_weights : canonical_deck_weights;
  double total = 0, sum = 0;
  for (Record& record : records) {
    total += record.weight;
    record.copy_deck_weights.resize(record.weight);
    for (int i = 0; i < record.weight; ++i) {
      // Copy i is the card of the same rank i suits higher, so a record of suit 2 and weight 2
      // reads the weights of suits 2 and 3.
      record.copy_deck_weights[i] = weights[CardNumber(CardRank(record.card), CardSuit(record.card) + i)];
      sum += record.copy_deck_weights[i];
    }
  }
  // Written as a negation so that a NaN sum is caught along with zero, before it reaches the
  // division.
  if (!(sum > 0)) {
    if (fixed_card) return;
    throw BoardSetupError("deck distribution gives no weight to the cards that can be dealt");
  }
  // Records of weight 1, 1 and 2 whose four cards have deck weights summing to 2 get 4 / 2 = 2. If
  // each deck weight is 1, the normaliser is 1.
  const double normaliser = total / sum;
  for (Record& record : records) record.deck_normaliser = normaliser;
}

void FillCardPairs(const std::vector<CardMask>& hands, std::vector<std::uint16_t>& pairs) {
  pairs.resize(hands.size());
  for (std::size_t i = 0; i < hands.size(); ++i) pairs[i] = CardPair(hands[i]);
}

void FillHandIndex(const std::vector<CardMask>& hands, ComboPositions& index) {
  index.assign(kComboCount, -1);
  for (std::size_t i = 0; i < hands.size(); ++i) index[ComboIndexOf(hands[i])] = static_cast<std::int16_t>(i);
}

// Needs equal strengths to be adjacent, as they are in a list in showdown order. Strengths 5, 5, 7
// give run lengths 2 and 1, with the runs starting at positions 0 and 2.
void FillRuns(RiverTables& river) {
  const auto& strengths = river.strengths;
  river.run_lengths.clear();
  river.short_runs.clear();
  river.long_runs.clear();
  for (std::size_t i = 0; i < strengths.size(); ++i) {
    if (i == 0 || strengths[i] != strengths[i - 1])
      river.run_lengths.push_back(1);
    else
      ++river.run_lengths.back();
  }
  int start = 0;
  for (std::size_t run = 0; run < river.run_lengths.size(); ++run) {
    int length = river.run_lengths[run];
    if (length > kMaxShortRunLength)
      river.long_runs.push_back({static_cast<std::int32_t>(run), start, length});
    else
      river.short_runs.push_back({static_cast<std::int32_t>(run), static_cast<std::int16_t>(start),
                                  static_cast<std::int16_t>(length), ShortRunByteMask(length)});
    // Advances past short and long runs alike, because both kinds store positions in the one hand
    // list.
    start += length;
  }
}

// The turn's hands and hand_index must be complete before this runs, as the river list is derived
// from them. The other tables follow from the river's own hands and strengths, so BuildHandList
// comes first.
std::optional<std::string> BuildRiverTables(const TurnTables& turn, RiverTables& river) {
  if (auto error = BuildHandList(river.hands, river.strengths, river.copy_maps, river.board, river.card,
                                 river.weight, turn.hands, turn.hand_index))
    return error;
  FillCardPairs(river.hands, river.card_pairs);
  river.card_offsets.resize(river.hands.size());
  for (std::size_t i = 0; i < river.hands.size(); ++i) river.card_offsets[i] = CardOffsets(river.hands[i]);
  FillHandIndex(river.hands, river.hand_index);
  FillRuns(river);
  return std::nullopt;
}

}  // namespace

int DominantSuit(CardMask board) {
  // Starting at 1 with a strict comparison means a suit needs two cards to win and a later suit
  // with an equal count cannot replace an earlier one. Two cards each in suits 1 and 2 give 1;
  // four different suits give -1.
  int best = -1, best_count = 1;
  for (int s = 0; s < kSuitCount; ++s) {
    int count = CardCount(board >> (kRankCount * s) & 0x1fff);
    if (count > best_count) best = s, best_count = count;
  }
  return best;
}

bool CompareRiverCards(const DealtCard& a, const DealtCard& b, int dominant_suit) {
  bool a_dominant = CardSuit(a.card) == dominant_suit, b_dominant = CardSuit(b.card) == dominant_suit;
  // When just one of the cards is dominant, a goes first exactly if b is the dominant one.
  if (a_dominant != b_dominant) return b_dominant;
  if (a.key != b.key) return a.key < b.key;
  if (CardRank(a.card) != CardRank(b.card)) return CardRank(a.card) < CardRank(b.card);
  return CardSuit(a.card) < CardSuit(b.card);
}

TurnTables::TurnTables(CardMask flop, int card, int weight, int river_card, bool isomorphism, int low_rank,
                       const DeckWeights* deck_weights)
    : board(flop | CardBit(card)), card(card), weight(weight), copy_maps(weight) {
  river_index.fill(-1);
  std::vector<DealtCard> dealt;
  if (river_card >= 0) {
    dealt.push_back({0, 1, river_card});
  } else {
    // The board already includes the turn card, so that card cannot be dealt again, and a turn in
    // a new suit lowers the number of interchangeable suits left for the river.
    dealt = DealableCards(board, isomorphism, low_rank);
    const int dominant = DominantSuit(board);
    std::stable_sort(dealt.begin(), dealt.end(),
                     [dominant](const DealtCard& a, const DealtCard& b) { return CompareRiverCards(a, b, dominant); });
  }
  rivers.reserve(dealt.size());
  for (const DealtCard& river : dealt) {
    // Indexed after sorting, so the entry is the final position. A card represented by another
    // suit's record keeps -1.
    river_index[river.card] = static_cast<std::int16_t>(rivers.size());
    RiverTables& record = rivers.emplace_back();
    record.board = board | CardBit(river.card);
    record.card = river.card;
    record.weight = river.weight;
    record.copy_maps.resize(river.weight);
  }
  SetDeckWeights(rivers, river_card >= 0, deck_weights);
}

BoardTables::BoardTables(CardMask flop, int turn_card, int river_card, bool isomorphism,
                         const DeckWeights* deck_weights)
    : rules(CurrentHandRules()), flop(flop) {
  turn_index.fill(-1);
  std::vector<DealtCard> dealt;
  if (turn_card >= 0)
    dealt.push_back({0, 1, turn_card});
  else
    dealt = DealableCards(flop, isomorphism, rules.low_rank);
  turns.reserve(dealt.size());
  for (const DealtCard& turn : dealt) {
    turn_index[turn.card] = static_cast<std::int16_t>(turns.size());
    // Turns stay in the order they were dealt, by suit and then rank; only rivers are sorted.
    turns.emplace_back(flop, turn.card, turn.weight, river_card, isomorphism, rules.low_rank, deck_weights);
  }
  SetDeckWeights(turns, turn_card >= 0, deck_weights);
}

void BoardTables::BuildHandLists(const double* oop_range, const double* ip_range) {
  hands.clear();
  hand_index.assign(kComboCount, -1);
  for (int hi = 1; hi < kCardCount; ++hi)
    for (int lo = 0; lo < hi; ++lo) {
      CardMask hand = CardBit(hi) | CardBit(lo);
      int combo = ComboIndexOfCards(hi, lo);
      // One list serves both players, so a hand with weight in just one range is kept too.
      if ((hand & flop) || !(oop_range[combo] > 0 || ip_range[combo] > 0)) continue;
      hand_index[combo] = static_cast<std::int16_t>(hands.size());
      hands.push_back(hand);
    }
  FillCardPairs(hands, card_pairs);
  const int count = static_cast<int>(turns.size());
  // Sized before the threads start, so that each turn can store its counts in its own slot without
  // resizing a shared vector.
  turn_hand_counts.assign(count, 0);
  river_hand_counts.assign(count, {});
  if (count == 0) return;

  // Errors cannot leave the parallel loop: each turn records its own, and the first
  // by turn index is thrown. Turns are handed out in order and a started turn runs to
  // its end, so that is the error a serial build would meet first. Memory that runs
  // out is such an error too (thrown on as std::bad_alloc).
  std::vector<std::optional<std::string>> errors(count);
  // Elements are char because vector<bool> packs flags into shared words, and threads setting
  // neighbouring flags would then race.
  std::vector<char> out_of_memory(count, 0);
  std::atomic<bool> failed{false};
#pragma omp parallel for num_threads(kBuildThreads) schedule(dynamic, 1)
  for (int t = 0; t < count; ++t) {
    // An OpenMP loop cannot be left with break, so the remaining turns are skipped one by one.
    // Relaxed order is enough: the flag only saves work, and the results are read after the loop's
    // closing barrier.
    if (failed.load(std::memory_order_relaxed)) continue;
    try {
      errors[t] = BuildTurnTables(*this, t);
    } catch (const std::bad_alloc&) {
      out_of_memory[t] = 1;
    }
    if (errors[t] || out_of_memory[t]) failed.store(true, std::memory_order_relaxed);
  }
  for (int t = 0; t < count; ++t) {
    if (out_of_memory[t]) throw std::bad_alloc();
    if (errors[t]) throw BoardSetupError(*errors[t]);
  }
}

std::optional<std::string> BuildTurnTables(BoardTables& tables, int t) {
  TurnTables& turn = tables.turns[t];
  if (auto error = BuildHandList(turn.hands, turn.strengths, turn.copy_maps, turn.board, turn.card, turn.weight,
                                 tables.hands, tables.hand_index))
    return error;
  FillCardPairs(turn.hands, turn.card_pairs);
  // Must come before the river loop, which looks up each river's hands through this index.
  FillHandIndex(turn.hands, turn.hand_index);
  turn.river_hand_counts.clear();
  turn.river_hand_counts.reserve(turn.rivers.size());
  for (RiverTables& river : turn.rivers) {
    if (auto error = BuildRiverTables(turn, river)) return error;
    turn.river_hand_counts.push_back(static_cast<std::int32_t>(river.hands.size()));
  }
  tables.turn_hand_counts[t] = static_cast<std::int32_t>(turn.hands.size());
  tables.river_hand_counts[t] = turn.river_hand_counts;
  return std::nullopt;
}

}  // namespace skarvel::cards
