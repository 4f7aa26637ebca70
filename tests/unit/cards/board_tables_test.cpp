/*
 * Checks the turn and river records that BoardTables builds for a flop, and the hand lists that
 * BuildHandLists then adds to them. Tests without isomorphism use the flop as parsed; those with
 * it first pass the flop through CanonicalFlop and expect one record to stand for several suits,
 * as its weight tells. Expected counts, orders and lists are worked out in the tests from the
 * rules rather than read back from the tables. The low card and the deck weights are global
 * settings, so tests that change them hold a SettingsGuard.
 */
#include "cards/board_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <tuple>

#include "board_test_support.h"
#include "cards/board_setup_error.h"
#include "cards/hand_eval.h"
#include "cards/suit_isomorphism.h"

namespace skarvel::cards {
namespace {

using testing::BoardTest;
using testing::Card;
using testing::SettingsGuard;

class BoardTablesTest : public BoardTest {};

// The permutation works on its arguments in place, and the empty turn and river masks leave the
// flop alone to decide the suits. Cards named after this call are in canonical suits: the hearts
// of "Ah Kh 5h" have become clubs, suit 0.
CardMask CanonicalFlop(const char* text) {
  CardMask flop = ParseCards(text), turn = 0, river = 0;
  CanonicalSuitPermutation(flop, turn, river);
  return flop;
}

// Dealable cards on a board under the low card.
int LiveCards(CardMask board, int low) {
  int count = 0;
  // A flop card below the low card is not counted in the first place, so it takes nothing off the
  // count.
  for (int card = 0; card < kCardCount; ++card) count += CardRank(card) >= low && !(board & CardBit(card));
  return count;
}

TEST_F(BoardTablesTest, WithoutIsomorphismEveryTurnAndRiverHasItsRecord) {
  const CardMask flop = ParseCards("Ah Kd 7c");
  BoardTables tables(flop, -1, -1, false);
  ASSERT_EQ(tables.turns.size(), 49u);
  // Below every card number, so that card 0 passes the first comparison. The strict comparison
  // also rules out duplicates.
  int previous = -1;
  for (std::size_t t = 0; t < tables.turns.size(); ++t) {
    const TurnTables& turn = tables.turns[t];
    EXPECT_GT(turn.card, previous) << "suit-major, ranks ascending";
    previous = turn.card;
    EXPECT_EQ(turn.weight, 1);
    EXPECT_EQ(tables.turn_index[turn.card], static_cast<int>(t));
    EXPECT_EQ(turn.board, flop | CardBit(turn.card));
    ASSERT_EQ(turn.rivers.size(), 48u);
    for (std::size_t r = 0; r < turn.rivers.size(); ++r) {
      EXPECT_EQ(turn.rivers[r].weight, 1);
      EXPECT_EQ(turn.river_index[turn.rivers[r].card], static_cast<int>(r));
      EXPECT_EQ(turn.rivers[r].board, turn.board | CardBit(turn.rivers[r].card));
    }
  }
  // Cards already on the flop have no turn record.
  for (int card : {Card("Ah"), Card("Kd"), Card("7c")}) EXPECT_EQ(tables.turn_index[card], -1);
}

TEST_F(BoardTablesTest, MonotoneFlopWithIsomorphism) {
  BoardTables tables(CanonicalFlop("Ah Kh 5h"), -1, -1, true);
  int weight_one = 0, weight_three = 0, rivers = 0;
  for (const TurnTables& turn : tables.turns) {
    // The suit is checked along with the weight: the flop's own suit stands for itself, while suit
    // 1 stands for all three suits that the flop lacks.
    weight_one += turn.weight == 1 && CardSuit(turn.card) == 0;
    weight_three += turn.weight == 3 && CardSuit(turn.card) == 1;
    rivers += static_cast<int>(turn.rivers.size());
  }
  // 10 + 13 records stand for 10 * 1 + 13 * 3 = 49 cards.
  EXPECT_EQ(tables.turns.size(), 23u);
  EXPECT_EQ(weight_one, 10);
  EXPECT_EQ(weight_three, 13);
  // After one of the 10 turns in the flop's suit there are 9 + 13 = 22 rivers, after one of the 13
  // others 35: 220 + 455 = 675.
  EXPECT_EQ(rivers, 675);

  // After a turn of suit 1: the 10 free clubs and 12 diamonds with weight 1, the 13
  // hearts (standing for hearts and spades) with weight 2.
  const TurnTables& turn = tables.turns[tables.turn_index[Card("9d")]];
  int by_suit_weight[4][4] = {};
  for (const RiverTables& river : turn.rivers) ++by_suit_weight[CardSuit(river.card)][river.weight];
  EXPECT_EQ(by_suit_weight[0][1], 10);
  EXPECT_EQ(by_suit_weight[1][1], 12);
  EXPECT_EQ(by_suit_weight[2][2], 13);
  EXPECT_EQ(turn.rivers.size(), 35u);
}

TEST_F(BoardTablesTest, RainbowFlopWithIsomorphism) {
  BoardTables tables(CanonicalFlop("Ah Kd 7c"), -1, -1, true);
  // Each of the three flop suits holds a different rank and the fourth holds none, so no two suits
  // can be exchanged and no records merge.
  ASSERT_EQ(tables.turns.size(), 49u);
  for (const TurnTables& turn : tables.turns) EXPECT_EQ(turn.weight, 1);
  EXPECT_EQ(std::count_if(tables.turns.begin(), tables.turns.end(),
                          [](const TurnTables& t) { return CardSuit(t.card) == 3; }),
            13);
}

// On a flop root every turn list's weights sum to the dealable cards and every river
// list's to one less, for every kind of flop, with and without isomorphism and low card.
TEST_F(BoardTablesTest, RecordWeightsCountEveryDealableCard) {
  SettingsGuard guard;
  // Unpaired, paired and three of a kind, in one, two and three suits, since each pattern leaves
  // different suits exchangeable.
  const char* flops[] = {"Ah Kd 7c", "Ah Kh 7c", "Ah Kh 7h", "7h 7d 2c", "7h 7d 7c", "9s 9h 6s", "Qs Ts 8s"};
  for (int low : {0, 4}) {
    SetLowRank(low);
    for (const char* text : flops)
      for (bool isomorphism : {false, true}) {
        SCOPED_TRACE(std::string(text) + (isomorphism ? " iso" : "") + " low " + std::to_string(low));
        CardMask flop = isomorphism ? CanonicalFlop(text) : ParseCards(text);
        BoardTables tables(flop, -1, -1, isomorphism);
        int turn_weights = 0;
        for (const TurnTables& turn : tables.turns) {
          turn_weights += turn.weight;
          EXPECT_GE(CardRank(turn.card), low);
          int river_weights = 0;
          for (const RiverTables& river : turn.rivers) {
            river_weights += river.weight;
            EXPECT_GE(CardRank(river.card), low);
            EXPECT_FALSE(turn.board & CardBit(river.card));
          }
          // One less than on the flop, because the turn card was itself dealable: 48 after 49 with
          // the full deck.
          EXPECT_EQ(river_weights, LiveCards(flop, low) - 1);
        }
        EXPECT_EQ(turn_weights, LiveCards(flop, low));
      }
  }
}

TEST_F(BoardTablesTest, FixedTurnAndRiverGiveOneRecordEach) {
  const CardMask flop = CanonicalFlop("Ah Kh 5h");
  BoardTables turn_root(flop, Card("9d"), -1, true);
  ASSERT_EQ(turn_root.turns.size(), 1u);
  // The same card has weight 3 in the full turn list; as the root's own card it stands only for
  // itself.
  EXPECT_EQ(turn_root.turns[0].weight, 1);
  EXPECT_EQ(turn_root.turns[0].rivers.size(), 35u);
  EXPECT_EQ(turn_root.turn_index[Card("9d")], 0);
  // The 9 of hearts would share a record with the 9 of diamonds under isomorphism, but the index
  // names only the card that has the record.
  EXPECT_EQ(turn_root.turn_index[Card("9h")], -1);

  BoardTables river_root(flop, Card("9d"), Card("2s"), true);
  ASSERT_EQ(river_root.turns.size(), 1u);
  ASSERT_EQ(river_root.turns[0].rivers.size(), 1u);
  // In a free river list spades are covered by the hearts after this turn. A fixed river keeps its
  // own card and weight 1.
  EXPECT_EQ(river_root.turns[0].rivers[0].weight, 1);
  EXPECT_EQ(river_root.turns[0].rivers[0].card, Card("2s"));
  EXPECT_EQ(river_root.turns[0].river_index[Card("2s")], 0);
}

// The river order, against an order written out by hand: cards outside the dominant
// suit by rank then suit, then the dominant suit's cards by rank.
TEST_F(BoardTablesTest, RiverOrderPutsTheDominantSuitLast) {
  struct Case {
    const char* flop;
    const char* turn;
    int dominant;
  };
  // Two cards of a suit on the four-card board are enough to make it dominant. In the last case
  // hearts and clubs have two each and the lower suit number, clubs, wins; -1 means that no suit
  // repeats.
  for (const Case& c : {Case{"Ah Kd 7c", "2s", -1}, Case{"Ah Kh 7c", "2s", 2}, Case{"Ah Kd 7c", "2d", 1},
                        Case{"Ah Kh 7h", "2h", 2}, Case{"Ah Kh 7c", "2c", 0}}) {
    SCOPED_TRACE(std::string(c.flop) + " " + c.turn);
    const CardMask flop = ParseCards(c.flop);
    TurnTables turn(flop, Card(c.turn), 1, -1, false, 0);
    EXPECT_EQ(DominantSuit(turn.board), c.dominant);
    std::vector<std::tuple<bool, int, int>> expected;
    for (int card = 0; card < kCardCount; ++card)
      if (!(turn.board & CardBit(card)))
        expected.emplace_back(CardSuit(card) == c.dominant, CardRank(card), CardSuit(card));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(turn.rivers.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
      auto [dominant, rank, suit] = expected[r];
      EXPECT_EQ(turn.rivers[r].card, CardNumber(rank, suit)) << r;
    }
  }
}

TEST_F(BoardTablesTest, CompareRiverCardsUsesKeyBeforeRank) {
  DealtCard low_key{0, 1, Card("Ac")}, high_key{1, 1, Card("2c")}, dominant{0, 1, Card("2h")};
  // The ace goes before the two because its key is lower.
  EXPECT_TRUE(CompareRiverCards(low_key, high_key, 2));
  EXPECT_FALSE(CompareRiverCards(high_key, low_key, 2));
  // The dominant suit outweighs even the key: the heart has the lower key and still comes last.
  EXPECT_TRUE(CompareRiverCards(high_key, dominant, 2));
  EXPECT_FALSE(CompareRiverCards(dominant, high_key, 2));
  // A card must not come before itself, or the comparison would be unfit for sorting.
  EXPECT_FALSE(CompareRiverCards(low_key, low_key, -1));
}

TEST_F(BoardTablesTest, DeckNormaliserIsRecordsOverDealtWeight) {
  SettingsGuard guard;
  deck_distribution_set = true;
  // Uneven weights from 1 to 7, so that a sum over the wrong cards is likely to show.
  for (int card = 0; card < kCardCount; ++card) canonical_deck_weights[card] = 1 + card % 7;

  const CardMask flop = ParseCards("Ah Kd 7c");
  BoardTables plain(flop, -1, -1, false);
  double sum = 0;
  for (const TurnTables& turn : plain.turns) sum += canonical_deck_weights[turn.card];
  // The factor brings the mean weight of the dealable cards to 1: 49 cards times the factor,
  // spread over their summed weight.
  for (const TurnTables& turn : plain.turns) EXPECT_DOUBLE_EQ(turn.deck_normaliser, 49 / sum);
  const TurnTables& turn = plain.turns[3];
  double river_sum = 0;
  for (const RiverTables& river : turn.rivers) river_sum += canonical_deck_weights[river.card];
  for (const RiverTables& river : turn.rivers) EXPECT_DOUBLE_EQ(river.deck_normaliser, 48 / river_sum);

  // With isomorphism a record of weight w counts the cards of its rank in its suit and
  // the w - 1 suits above.
  BoardTables iso(CanonicalFlop("Ah Kh 5h"), -1, -1, true);
  double iso_sum = 0;
  for (int card = 0; card < kCardCount; ++card)
    if (!(iso.flop & CardBit(card))) iso_sum += canonical_deck_weights[card];
  // Still 49 and not the 23 records, since each record counts with its weight.
  EXPECT_DOUBLE_EQ(iso.turns[0].deck_normaliser, 49 / iso_sum);
}

TEST_F(BoardTablesTest, DeckWithoutWeightOnDealtCardsIsAnError) {
  SettingsGuard guard;
  deck_distribution_set = true;
  canonical_deck_weights.fill(0);
  // Weight only on the flop cards: nothing that can be dealt weighs anything.
  for (int card : {Card("Ah"), Card("Kd"), Card("7c")}) canonical_deck_weights[card] = 1;
  EXPECT_THROW(BoardTables(ParseCards("Ah Kd 7c"), -1, -1, false), BoardSetupError);
  // A root's own turn or river card is not dealt: weight 0 on it is fine.
  canonical_deck_weights.fill(1);
  canonical_deck_weights[Card("2s")] = 0;
  canonical_deck_weights[Card("3s")] = 0;
  BoardTables river_root(ParseCards("Ah Kd 7c"), Card("2s"), Card("3s"), false);
  // With both cards fixed nothing is left to deal, so the zero weights are never divided by.
  EXPECT_EQ(river_root.turns[0].rivers[0].deck_normaliser, 1.0);
  // Weight only on a fixed turn card: its river list has nothing to deal.
  canonical_deck_weights.fill(0);
  canonical_deck_weights[Card("2s")] = 1;
  // Caught by hand because the message is checked too, not just the type.
  try {
    BoardTables tables(ParseCards("Ah Kd 7c"), Card("2s"), -1, false);
    FAIL() << "no error";
  } catch (const BoardSetupError& error) {
    EXPECT_STREQ(error.what(), "deck distribution gives no weight to the cards that can be dealt");
  }
}

// The root list, each turn list and the hand counts, against lists written out from
// their rules: the root list holds the combinations off the flop that either range
// weighs, in ComboIndex order; a turn list holds the root hands off the turn board,
// sorted stably by their six-card value (equal values keep root order).
TEST_F(BoardTablesTest, RootAndTurnListsAndHandCounts) {
  const CardMask flop = ParseCards("Qs Qh 4s");
  auto oop = testing::UniformRange(0.0), ip = testing::UniformRange(0.0);
  for (int c = 0; c < kComboCount; ++c) {
    // Every 15th combination is in both ranges and must still be listed once. The 0.5 shows that
    // any weight above 0 is enough.
    if (c % 3 == 0) oop[c] = 1;
    if (c % 5 == 0) ip[c] = 0.5;
  }
  BoardTables tables(flop, -1, -1, false);
  tables.BuildHandLists(oop.data(), ip.data());

  std::vector<CardMask> root;
  for (int hi = 1; hi < kCardCount; ++hi)
    for (int lo = 0; lo < hi; ++lo) {
      // With hi in the outer loop this index rises by one at each step: (1,0), (2,0), (2,1) give
      // 0, 1, 2. The list built here is therefore in ComboIndex order without sorting.
      const int combo = hi * (hi - 1) / 2 + lo;
      const CardMask hand = CardBit(hi) | CardBit(lo);
      if (!(hand & flop) && (combo % 3 == 0 || combo % 5 == 0)) root.push_back(hand);
    }
  ASSERT_EQ(tables.hands, root);
  for (std::size_t i = 0; i < root.size(); ++i) {
    ASSERT_EQ(tables.hand_index[ComboIndexOf(root[i])], static_cast<int>(i));
    // Both cards are packed into one number, the higher bit position times 256 plus the lower:
    // positions 5 and 2 give 1282.
    ASSERT_EQ(tables.card_pairs[i], (63 - std::countl_zero(root[i])) * 256 + std::countr_zero(root[i]));
  }
  ASSERT_EQ(tables.turn_hand_counts.size(), tables.turns.size());
  ASSERT_EQ(tables.river_hand_counts.size(), tables.turns.size());

  for (std::size_t t = 0; t < tables.turns.size(); ++t) {
    const TurnTables& turn = tables.turns[t];
    SCOPED_TRACE(CardsToString(turn.board));
    auto value = [&](int root_position) {
      return Eval6Cards(ToSuitWordMask(turn.board | root[root_position]));
    };
    std::vector<int> expected;
    for (std::size_t i = 0; i < root.size(); ++i)
      if (!(root[i] & turn.board)) expected.push_back(static_cast<int>(i));
    // An unstable sort could swap hands of equal value, and the copy map compared below would then
    // differ.
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return value(a) < value(b); });
    ASSERT_EQ(turn.copy_maps.size(), 1u);
    // The map leads from a position in the turn list to the hand's position in the root list.
    ASSERT_EQ(turn.copy_maps[0], std::vector<std::int16_t>(expected.begin(), expected.end()));
    ASSERT_EQ(turn.hands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(turn.hands[i], root[expected[i]]);
      ASSERT_EQ(static_cast<HandValue>(turn.strengths[i]), value(expected[i]));
      ASSERT_EQ(turn.hand_index[ComboIndexOf(turn.hands[i])], static_cast<int>(i));
      ASSERT_EQ(turn.card_pairs[i], (63 - std::countl_zero(turn.hands[i])) * 256 + std::countr_zero(turn.hands[i]));
    }
    EXPECT_EQ(tables.turn_hand_counts[t], static_cast<int>(turn.hands.size()));
    ASSERT_EQ(turn.river_hand_counts.size(), turn.rivers.size());
    for (std::size_t r = 0; r < turn.rivers.size(); ++r) {
      int off_river = 0;
      // The turn's hands already avoid the turn board, so only the river card removes any here.
      for (CardMask hand : turn.hands) off_river += !(hand & turn.rivers[r].board);
      EXPECT_EQ(turn.river_hand_counts[r], off_river);
      EXPECT_EQ(static_cast<int>(turn.rivers[r].hands.size()), off_river);
    }
    EXPECT_EQ(tables.river_hand_counts[t], turn.river_hand_counts);
  }
}

// Building the lists again gives the same tables, run records included.
TEST_F(BoardTablesTest, RebuildingHandListsGivesTheSameTables) {
  BoardTables tables(ParseCards("Ah Kd 7c"), Card("2s"), -1, false);
  auto range = testing::UniformRange();
  tables.BuildHandLists(range.data(), range.data());
  // Sizes are noted before the second build: had it appended to the run lists instead of starting
  // them afresh, they would have grown.
  std::vector<std::size_t> short_runs, long_runs;
  for (const RiverTables& river : tables.turns[0].rivers) {
    short_runs.push_back(river.short_runs.size());
    long_runs.push_back(river.long_runs.size());
  }
  tables.BuildHandLists(range.data(), range.data());
  for (std::size_t r = 0; r < tables.turns[0].rivers.size(); ++r) {
    const RiverTables& river = tables.turns[0].rivers[r];
    EXPECT_EQ(river.short_runs.size(), short_runs[r]);
    EXPECT_EQ(river.long_runs.size(), long_runs[r]);
    // Each run belongs to exactly one of the two lists, so together they must match the number of
    // run lengths.
    EXPECT_EQ(river.short_runs.size() + river.long_runs.size(), river.run_lengths.size());
  }
}

}  // namespace
}  // namespace skarvel::cards
