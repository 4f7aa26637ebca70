/*
 * Checks hand lists against results worked out by other means: strengths against a brute-force
 * search over five-card subsets, river order against a stable sort on a written-out key, and copy
 * maps against hands with their suits swapped directly. Some tests build a single list through
 * Build from a parent holding all hands off the board; the others build whole turn and river
 * tables from one range used for both players. Position i means the same hand in hands, strengths
 * and each copy map. The hole-card rule is global and has to be set before a list is built.
 */
#include "cards/hand_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "board_test_support.h"
#include "cards/board_setup_error.h"
#include "cards/board_tables.h"
#include "cards/suit_isomorphism.h"

namespace skarvel::cards {
namespace {

using testing::BoardTest;
using testing::Card;
using testing::SettingsGuard;
using testing::UniformRange;

class HandListTest : public BoardTest {};

// Best plain five-card value among the cards, choosing `from_board` of the board and
// `from_hole` of the hole cards (-1: any number), by brute force over subsets.
HandValue BruteForceStrength(const std::vector<int>& board, const std::vector<int>& hole, int from_board,
                             int from_hole) {
  // The board cards go in first, so the low board.size() bits of a subset count the cards it takes
  // from the board. A river board gives 7 cards and 21 five-card subsets; with three from the
  // board and two from the hole, 10 remain.
  std::vector<int> all = board;
  all.insert(all.end(), hole.begin(), hole.end());
  HandValue best = 0;
  for (unsigned subset = 0; subset < (1u << all.size()); ++subset) {
    if (std::popcount(subset) != 5) continue;
    int board_used = std::popcount(subset & ((1u << board.size()) - 1));
    if (from_board >= 0 && board_used != from_board) continue;
    if (from_hole >= 0 && 5 - board_used != from_hole) continue;
    SuitWordMask mask = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (subset >> i & 1) mask |= SuitWordBit(all[i]);
    best = std::max(best, Eval5Cards(mask));
  }
  return best;
}

std::vector<int> CardsOf(CardMask mask) {
  std::vector<int> cards;
  for (; mask; mask &= mask - 1) cards.push_back(std::countr_zero(mask));
  return cards;
}

// The tie-break key written out from its rule, card by card.
int ExpectedKey(CardMask hand, CardMask board) {
  std::vector<int> cards = CardsOf(hand);  // ascending card number
  int a = cards[0], b = cards[1];
  // The higher rank leads; for a pair the lower card number does, so Ad Ah gives c1 = Ad.
  int c1 = CardRank(a) > CardRank(b) ? a : CardRank(b) > CardRank(a) ? b : std::min(a, b);
  int c2 = c1 == a ? b : a;
  // A suit missing from the board counts as 0 below, so two suited hands of the same ranks, both
  // in missing suits, get equal keys.
  auto on_board = [board](int suit) {
    for (int rank = 0; rank < 13; ++rank)
      if (board & CardBit(CardNumber(rank, suit))) return true;
    return false;
  };
  int s1 = on_board(CardSuit(c1)) ? 4 - CardSuit(c1) : 0, s2 = on_board(CardSuit(c2)) ? 4 - CardSuit(c2) : 0;
  // An off-suit byte is at most 4 * 8 + 3 = 35, below 0x40, so suited hands sort after off-suit
  // hands of the same ranks. The byte stays under 256 and cannot outweigh the ranks in the line
  // below.
  int suits = CardSuit(c1) == CardSuit(c2) ? 0x40 + s1 : s1 * 8 + s2;
  return (13 * CardRank(c1) + CardRank(c2)) * 256 + suits;
}

// A parent list with its inverse: index turns a combo index into a position in hands, or -1 for a
// hand not in the list.
struct ParentList {
  std::vector<CardMask> hands;
  std::vector<std::int16_t> index = std::vector<std::int16_t>(kComboCount, -1);
};

// Every combination off the board, in ComboIndex order.
ParentList AllHandsOff(CardMask board) {
  ParentList parent;
  for (int hi = 1; hi < kCardCount; ++hi)
    for (int lo = 0; lo < hi; ++lo) {
      CardMask hand = CardBit(hi) | CardBit(lo);
      if (hand & board) continue;
      parent.index[ComboIndexOfCards(hi, lo)] = static_cast<std::int16_t>(parent.hands.size());
      parent.hands.push_back(hand);
    }
  return parent;
}

struct BuiltList {
  std::vector<CardMask> hands;
  std::vector<std::int32_t> strengths;
  std::vector<std::vector<std::int16_t>> copy_maps;
};

BuiltList Build(CardMask board, int card, int weight, const ParentList& parent) {
  BuiltList list;
  auto error = BuildHandList(list.hands, list.strengths, list.copy_maps, board, card, weight, parent.hands,
                             parent.index);
  EXPECT_FALSE(error) << *error;
  return list;
}

// Strengths against brute force under each hole-card rule, on turn and river boards.
TEST_F(HandListTest, StrengthsFollowTheHoleCardRule) {
  SettingsGuard guard;
  struct Rule {
    int rule, from_board, from_hole;
  };
  // Rule 1 takes exactly one hole card and so four from the board; rule 2 takes both and three
  // from the board.
  for (Rule r : {Rule{0, -1, -1}, Rule{1, -1, 1}, Rule{2, 3, 2}})
    for (const char* text : {"Ah Kh 7h 2h 9c", "5s 6d 7c 8h", "Qs Qd 4c 4h Js", "Ts 9s 8s 7s"}) {
      SCOPED_TRACE(std::string(text) + " rule " + std::to_string(r.rule));
      SetMustUseHoleCards(r.rule);
      const CardMask board = ParseCards(text);
      const int dealt = 63 - std::countl_zero(board);
      BuiltList list = Build(board, dealt, 1, AllHandsOff(board));
      std::vector<int> board_cards = CardsOf(board);
      for (std::size_t i = 0; i < list.hands.size(); i += 7)
        ASSERT_EQ(static_cast<HandValue>(list.strengths[i]),
                  BruteForceStrength(board_cards, CardsOf(list.hands[i]), r.from_board, r.from_hole))
            << CardsToString(list.hands[i]);
    }
}

TEST_F(HandListTest, HoleCardRuleExamples) {
  SettingsGuard guard;
  const CardMask board = ParseCards("As Ks 7s 2s 9d");
  const CardMask five_spades = ParseCards("3s 4h");
  const CardMask two_spades = ParseCards("3s 4s");
  // Builds a new list on each call, because strengths depend on the rule in force at build time.
  // The hand must avoid the board: the find result is used as an index as it is.
  auto strength_of = [&](CardMask hand) {
    BuiltList list = Build(board, Card("9d"), 1, AllHandsOff(board));
    return ValueCategory(list.strengths[std::find(list.hands.begin(), list.hands.end(), hand) - list.hands.begin()]);
  };
  SetMustUseHoleCards(2);
  EXPECT_EQ(strength_of(five_spades), kHighCard) << "one spade in hand makes no flush with both hole cards";
  EXPECT_EQ(strength_of(two_spades), kFlush);
  SetMustUseHoleCards(1);
  EXPECT_EQ(strength_of(five_spades), kFlush);
  // Both hole cards fit a straight with three board cards; one card alone does not.
  const CardMask straight_board = ParseCards("9c 8d 7h Kd As");
  const CardMask tj = ParseCards("Th Jh");
  auto straight_board_category = [&] {
    BuiltList list = Build(straight_board, Card("As"), 1, AllHandsOff(straight_board));
    return ValueCategory(list.strengths[std::find(list.hands.begin(), list.hands.end(), tj) - list.hands.begin()]);
  };
  // Rule 1 is still in force: one hole card makes at best T 9 8 7, four in a row.
  EXPECT_EQ(straight_board_category(), kHighCard);
  SetMustUseHoleCards(0);
  EXPECT_EQ(straight_board_category(), kStraight);
}

// The list order against an independent stable sort by strength and the key rule,
// and the run structure the kernels read.
TEST_F(HandListTest, RiverListsAreInShowdownOrderWithRuns) {
  SettingsGuard guard;
  struct Case {
    const char* flop;
    const char* turn;  // "" for a flop root
    int rule;
  };
  for (const Case& c : {Case{"Ah Kd 7c", "", 0}, Case{"Qs Qh 4s", "4d", 0}, Case{"8h 7h 6h", "9h", 0},
                        Case{"Qs Qh 4s", "Js", 1}, Case{"8h 7h 6h", "2c", 2}}) {
    SetMustUseHoleCards(c.rule);
    {
      SCOPED_TRACE(std::string(c.flop) + " " + c.turn + " rule " + std::to_string(c.rule));
      BoardTables tables(ParseCards(c.flop), *c.turn ? Card(c.turn) : -1, -1, false);
      auto range = UniformRange();
      tables.BuildHandLists(range.data(), range.data());
      for (std::size_t t = 0; t < tables.turns.size(); t += 4) {
        const TurnTables& turn = tables.turns[t];
        ASSERT_TRUE(std::is_sorted(turn.strengths.begin(), turn.strengths.end()));
        for (std::size_t r = 0; r < turn.rivers.size(); r += 3) {
          const RiverTables& river = turn.rivers[r];
          const std::size_t n = river.hands.size();
          // The uniform range drops no hand, so the list holds each pair of the 47 cards off the
          // board: 47 * 46 / 2 = 1081.
          ASSERT_EQ(n, 1081u);
          // Independent order: turn-list positions sorted stably by (strength, key).
          std::vector<int> expected;
          for (std::size_t i = 0; i < turn.hands.size(); ++i)
            if (!(turn.hands[i] & river.board)) expected.push_back(static_cast<int>(i));
          std::vector<std::int32_t> strength_of_turn_hand(turn.hands.size());
          // copy_maps[0] gives the turn position of each river hand, and here carries the river
          // strengths back to those positions for the sort. The strengths are the list's own, so
          // this test checks their order; StrengthsFollowTheHoleCardRule checks their values.
          for (std::size_t i = 0; i < n; ++i) strength_of_turn_hand[river.copy_maps[0][i]] = river.strengths[i];
          // Hands with equal strength and key must keep their turn order, so an unstable sort
          // could give another expected list.
          std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            if (strength_of_turn_hand[a] != strength_of_turn_hand[b])
              return strength_of_turn_hand[a] < strength_of_turn_hand[b];
            return ExpectedKey(turn.hands[a], river.board) < ExpectedKey(turn.hands[b], river.board);
          });
          ASSERT_EQ(river.copy_maps[0], std::vector<std::int16_t>(expected.begin(), expected.end()));

          ASSERT_EQ(std::accumulate(river.run_lengths.begin(), river.run_lengths.end(), 0), static_cast<int>(n));
          ASSERT_LE(river.run_lengths.size(), static_cast<std::size_t>(kMaxRiverRuns));
          // As many runs as distinct strengths, with one strength inside each run, means that no
          // strength is split over two runs.
          ASSERT_EQ(std::set<std::int32_t>(river.strengths.begin(), river.strengths.end()).size(),
                    river.run_lengths.size());
          ASSERT_EQ(river.short_runs.size() + river.long_runs.size(), river.run_lengths.size());
          int start = 0;
          std::size_t next_short = 0, next_long = 0;
          for (std::size_t run = 0; run < river.run_lengths.size(); ++run) {
            int length = river.run_lengths[run];
            for (int i = start; i < start + length; ++i) ASSERT_EQ(river.strengths[i], river.strengths[start]);
            // Runs of up to 16 hands have short records and longer ones long records. Both lists
            // keep run order, so one counter for each is enough to walk them.
            if (length > 16) {
              const LongRunRecord& record = river.long_runs.at(next_long++);
              EXPECT_EQ(std::make_tuple(record.run_number, record.start, record.length),
                        std::make_tuple(static_cast<int>(run), start, length));
            } else {
              const ShortRunRecord& record = river.short_runs.at(next_short++);
              EXPECT_EQ(std::make_tuple(record.run_number, int{record.start}, int{record.length}),
                        std::make_tuple(static_cast<int>(run), start, length));
              // The mask has one 0xff byte for each hand in the run's last group of up to eight: a
              // run of 11 gives 11 - 8 = 3 set bytes, and runs of 8 and 16 set all eight.
              int flags = length > 8 ? length - 8 : length;
              for (int b = 0; b < 8; ++b)
                EXPECT_EQ(record.byte_mask >> (8 * b) & 0xff, b < flags ? 0xffu : 0u) << "length " << length;
            }
            start += length;
          }
          for (std::size_t i = 0; i < n; ++i) {
            std::vector<int> cards = CardsOf(river.hands[i]);
            ASSERT_EQ(river.card_pairs[i], cards[1] * 256 + cards[0]);
            ASSERT_EQ(river.card_offsets[i] & 0xff, 4 * cards[0]);
            ASSERT_EQ(river.card_offsets[i] >> 8, 4 * cards[1]);
            ASSERT_EQ(river.hand_index[ComboIndexOf(river.hands[i])], static_cast<int>(i));
            ASSERT_EQ(turn.hands[river.copy_maps[0][i]], river.hands[i]);
          }
          ASSERT_EQ(std::count(river.hand_index.begin(), river.hand_index.end(), -1),
                    static_cast<long>(kComboCount - n));
        }
      }
    }
  }
}

TEST_F(HandListTest, WorkedTieBreakExample) {
  // All four suits are on the board, so clubs count 4, diamonds 3, hearts 2 and spades 1. Ad Ah
  // gives 3 * 8 + 2 = 26 and Ac Ad gives 4 * 8 + 3 = 35.
  const CardMask board = ParseCards("As Ks 7d 4c 2h");
  EXPECT_EQ(RiverSortKey(ParseCards("Ad Ah"), board) & 0xff, 26);
  EXPECT_EQ(RiverSortKey(ParseCards("Ac Ad"), board) & 0xff, 35);
  BuiltList list = Build(board, Card("2h"), 1, AllHandsOff(board));
  auto position = [&](const char* hand) {
    return std::find(list.hands.begin(), list.hands.end(), ParseCards(hand)) - list.hands.begin();
  };
  EXPECT_EQ(list.strengths[position("Ad Ah")], list.strengths[position("Ac Ad")]);
  EXPECT_LT(position("Ad Ah"), position("Ac Ad"));
  EXPECT_LT(position("Ac Ah"), position("Ac Ad"));  // suit byte (4 << 3) | 2 = 34, between 26 and 35
}

TEST_F(HandListTest, BroadwayBoardIsOneRunOrderedByKey) {
  const CardMask board = ParseCards("Ac Kd Qh Js Tc");
  BoardTables tables(ParseCards("Ac Kd Qh"), Card("Js"), Card("Tc"), false);
  auto range = UniformRange();
  tables.BuildHandLists(range.data(), range.data());
  const RiverTables& river = tables.turns[0].rivers[0];
  // The board's own straight is the best hand for all 1081 holdings: no rank repeats on the board
  // and no suit appears more than twice, so neither a full house nor a flush is possible.
  ASSERT_EQ(river.run_lengths, std::vector<std::int16_t>{1081});
  ASSERT_EQ(river.long_runs.size(), 1u);
  for (std::size_t i = 1; i < river.hands.size(); ++i)
    ASSERT_LE(ExpectedKey(river.hands[i - 1], board), ExpectedKey(river.hands[i], board));
}

// Copy map k of an isomorphic record: the parent position of the hand with the dealt
// card's suit s and suit s + k exchanged, found by looking the swapped hand up.
TEST_F(HandListTest, CopyMapsPointToSuitTwins) {
  // CanonicalSuitPermutation relabels the flop in place: its hearts become clubs, which leaves
  // suits 1 to 3 interchangeable.
  CardMask flop = ParseCards("Ah Kh 5h"), turn = 0, river = 0;
  CanonicalSuitPermutation(flop, turn, river);
  BoardTables tables(flop, -1, -1, true);
  auto range = UniformRange();
  tables.BuildHandLists(range.data(), range.data());
  // With a equal to b nothing changes, so k = 0 checks the plain parent position.
  auto swap_suits = [](CardMask hand, int a, int b) {
    CardMask out = 0;
    for (int card : CardsOf(hand)) {
      int suit = CardSuit(card) == a ? b : CardSuit(card) == b ? a : CardSuit(card);
      out |= CardBit(CardNumber(CardRank(card), suit));
    }
    return out;
  };
  int checked = 0;
  for (const TurnTables& turn_tables : tables.turns) {
    ASSERT_EQ(turn_tables.copy_maps.size(), static_cast<std::size_t>(turn_tables.weight));
    const int s = CardSuit(turn_tables.card);
    for (int k = 0; k < turn_tables.weight; ++k)
      for (std::size_t i = 0; i < turn_tables.hands.size(); ++i) {
        CardMask twin = swap_suits(turn_tables.hands[i], s, s + k);
        // An entry of -1 would turn into a huge index, and at() throws on it instead of reading
        // outside the list. With s = 1 and k = 2, the hand 9d 8d maps to 9s 8s.
        ASSERT_EQ(tables.hands.at(turn_tables.copy_maps[k][i]), twin);
        ++checked;
      }
    for (const RiverTables& river_tables : turn_tables.rivers) {
      ASSERT_EQ(river_tables.copy_maps.size(), static_cast<std::size_t>(river_tables.weight));
      const int rs = CardSuit(river_tables.card);
      for (int k = 1; k < river_tables.weight; ++k)
        for (std::size_t i = 0; i < river_tables.hands.size(); ++i)
          ASSERT_EQ(turn_tables.hands.at(river_tables.copy_maps[k][i]), swap_suits(river_tables.hands[i], rs, rs + k));
    }
  }
  // Fails if the loops above had nothing to compare.
  EXPECT_GT(checked, 0);
}

TEST_F(HandListTest, MissingSuitTwinIsAnErrorNotAnIndex) {
  CardMask flop = ParseCards("Ah Kh 5h"), turn = 0, river = 0;
  CanonicalSuitPermutation(flop, turn, river);
  BoardTables tables(flop, -1, -1, true);
  // A diamond hand without its heart twin: the records of suit 1 stand for diamonds,
  // hearts and spades, so the twin is needed. The first list that meets it is the
  // first river (2d) of the first turn (2c).
  auto sparse = UniformRange(0.0);
  // The weights use the relabelled suits, where the flop is clubs. For the river 2d, k = 1
  // exchanges diamonds and hearts and needs 9h 8h, which has weight 0; k = 2 would find 9s 8s.
  testing::SetWeight(sparse, "9d 8d", 1.0);
  testing::SetWeight(sparse, "9s 8s", 1.0);
  try {
    tables.BuildHandLists(sparse.data(), sparse.data());
    FAIL() << "built";
  } catch (const BoardSetupError& error) {
    EXPECT_EQ(std::string(error.what()), "isomorph error: 2c 5c Kc Ac 2d  | 8h 9h");
  }
}

}  // namespace
}  // namespace skarvel::cards
