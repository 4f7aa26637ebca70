/*
 * Checks SetupBoardAndRanges from valid roots to refused input, and the lookup from user cards to
 * table records. With isomorphism on, the tables hold relabelled suits while the caller keeps
 * using its own, so many checks compare the two. Record indices are positions in the turn and
 * river lists, not card numbers, and -1 means no record. Deck weights and the low rank are set
 * outside the tree and must be in place before the build that reads them.
 */
#include "cards/tree_board.h"

#include <gtest/gtest.h>

#include "board_test_support.h"
#include "cards/board_setup_error.h"

namespace skarvel::cards {
namespace {

using testing::BoardTest;
using testing::Card;
using testing::SetWeight;
using testing::SettingsGuard;
using testing::UniformRange;

class TreeBoardTest : public BoardTest {};

TEST_F(TreeBoardTest, FlopTurnAndRiverRoots) {
  const auto oop = UniformRange(1.0), ip = UniformRange(0.5);
  const CardMask flop = ParseCards("Ah Kh 5d");

  // The fourth argument is the root street. A flop root leaves the given turn and river out of the
  // board and both root indices at -1.
  TreeBoard flop_root = SetupBoardAndRanges(flop, Card("2s"), Card("3c"), 1, oop.data(), ip.data(), true);
  EXPECT_EQ(flop_root.root_turn, -1);
  EXPECT_EQ(flop_root.root_river, -1);
  EXPECT_EQ(flop_root.board, flop);
  // Comparing addresses shows that RootHands refers to the table's own list and makes no copy.
  EXPECT_EQ(&flop_root.RootHands(), &flop_root.tables.hands);
  // The hand counts follow from the cards left: 49 * 48 / 2 = 1176 here, 48 * 47 / 2 = 1128 on the
  // turn and 47 * 46 / 2 = 1081 on the river.
  EXPECT_EQ(flop_root.tables.hands.size(), 1176u);
  EXPECT_EQ(flop_root.root_ranges.weights[1].size(), 1176u);
  EXPECT_EQ(flop_root.max_weight[0], 1.0);
  EXPECT_EQ(flop_root.max_weight[1], 0.5);
  // hearts -> clubs, diamonds stay
  EXPECT_EQ(flop_root.tables.flop, ParseCards("Ac Kc 5d"));

  TreeBoard turn_root = SetupBoardAndRanges(flop, Card("2s"), Card("3c"), 2, oop.data(), ip.data(), true);
  // A turn root has a single turn record, at index 0, whatever the card.
  ASSERT_EQ(turn_root.root_turn, 0);
  EXPECT_EQ(turn_root.root_river, -1);
  EXPECT_EQ(turn_root.turn_card, Card("2h"));  // spades take the next suit, hearts
  EXPECT_EQ(turn_root.RootHands().size(), 1128u);

  TreeBoard river_root = SetupBoardAndRanges(flop, Card("2s"), Card("3c"), 3, oop.data(), ip.data(), false);
  ASSERT_EQ(river_root.root_turn, 0);
  ASSERT_EQ(river_root.root_river, 0);
  EXPECT_EQ(river_root.board, flop | ParseCards("2s 3c"));
  EXPECT_EQ(river_root.RootHands().size(), 1081u);
  EXPECT_EQ(river_root.root_ranges.normalised[0].size(), 1081u);
}

TEST_F(TreeBoardTest, LookupMapsUserCardsToRecords) {
  const auto range = UniformRange();
  const CardMask flop = ParseCards("Ah Kh 5h");
  TreeBoard iso = SetupBoardAndRanges(flop, -1, -1, 1, range.data(), range.data(), true);
  TreeBoard plain = SetupBoardAndRanges(flop, -1, -1, 1, range.data(), range.data(), false);

  for (int turn = 0; turn < kCardCount; ++turn) {
    BoardIndices i = iso.LookupBoardIndices(turn, -1);
    BoardIndices p = plain.LookupBoardIndices(turn, -1);
    EXPECT_EQ(i.river, -1);
    if (flop & CardBit(turn)) {
      EXPECT_EQ(i.turn, -1);
      EXPECT_EQ(p.turn, -1);
      continue;
    }
    ASSERT_GE(i.turn, 0);
    const TurnTables& record = iso.tables.turns[i.turn];
    EXPECT_EQ(CardRank(record.card), CardRank(turn));
    // On a flop of one suit the other three suits are interchangeable, so 9c, 9d and 9s all lead
    // to the record of 9d.
    EXPECT_EQ(CardSuit(record.card), CardSuit(turn) == 2 ? 0 : 1);  // hearts -> suit 0, others share suit 1
    ASSERT_GE(p.turn, 0);
    EXPECT_EQ(plain.tables.turns[p.turn].card, turn);
  }

  // After the 9s turn, 9c and 9d are still interchangeable, so one river record serves both and
  // carries weight 2.
  BoardIndices both = iso.LookupBoardIndices(Card("9s"), Card("9c"));
  ASSERT_GE(both.river, 0);
  const RiverTables& river = iso.tables.turns[both.turn].rivers[both.river];
  EXPECT_EQ(CardRank(river.card), CardRank(Card("9c")));
  EXPECT_EQ(river.weight, 2);  // clubs are the third suit here, standing for two

  // A river without its turn, or without a turn record, finds nothing.
  EXPECT_EQ(iso.LookupBoardIndices(-1, Card("9c")).river, -1);
  EXPECT_EQ(iso.LookupBoardIndices(Card("Ah"), Card("9c")).turn, -1);
  EXPECT_EQ(iso.LookupBoardIndices(Card("Ah"), Card("9c")).river, -1);
  // The turn card cannot come again, so its own record has no river for it.
  EXPECT_EQ(plain.LookupBoardIndices(Card("9s"), Card("9s")).river, -1);
}

TEST_F(TreeBoardTest, LowCardTurnsHaveNoRecord) {
  SettingsGuard guard;
  // Ranks count from 0 for a deuce, so 4 is a six: fives have no turn record and sixes are the
  // lowest that do.
  SetLowRank(4);
  const auto range = UniformRange();
  TreeBoard tree = SetupBoardAndRanges(ParseCards("Ah Kh 9d"), -1, -1, 1, range.data(), range.data(), true);
  EXPECT_EQ(tree.LookupBoardIndices(Card("5s"), -1).turn, -1);
  EXPECT_GE(tree.LookupBoardIndices(Card("6s"), -1).turn, 0);
}

// A turn root with isomorphism and a range that is not symmetric in the suits the
// river records stand for: refused with an error, never a -1 index.
TEST_F(TreeBoardTest, AsymmetricRangeOnIsomorphicTurnRootIsRefused) {
  auto oop = UniformRange(1.0), ip = UniformRange(1.0);
  // With four hearts on the board the other three suits share river records. Zeroing only the
  // spade combo, while Qc Js's suited counterparts Qc Jc and Qd Jd keep weight 1, breaks that
  // symmetry.
  SetWeight(oop, "Qs Js", 0.0);
  SetWeight(ip, "Qs Js", 0.0);
  try {
    SetupBoardAndRanges(ParseCards("Ah Kh 5h"), Card("2h"), -1, 2, oop.data(), ip.data(), true);
    FAIL() << "built";
  } catch (const BoardSetupError& error) {
    // rfind with position 0 can only match at the start, so this tests the message's prefix and
    // leaves the rest free.
    EXPECT_EQ(std::string(error.what()).rfind("isomorph error: ", 0), 0u) << error.what();
  }
  // The same range without isomorphism builds.
  TreeBoard tree = SetupBoardAndRanges(ParseCards("Ah Kh 5h"), Card("2h"), -1, 2, oop.data(), ip.data(), false);
  EXPECT_EQ(tree.root_turn, 0);
}

TEST_F(TreeBoardTest, DeckWeightsFollowTheSuitPermutation) {
  SettingsGuard guard;
  // Each card gets a different weight, so a weight taken from the wrong card shows up.
  for (int card = 0; card < kCardCount; ++card) deck_distribution[card] = card + 1;
  deck_distribution_set = true;
  const auto range = UniformRange();
  // hearts -> 0, diamonds -> 1, spades -> 2, clubs -> 3
  SetupBoardAndRanges(ParseCards("Ah Kh 5d"), Card("2s"), -1, 2, range.data(), range.data(), true);
  // The index is a card in the tree's suits and the value comes from the user's card: Ah is card
  // 38 with weight 39, which must appear at Ac, card 12.
  EXPECT_EQ(canonical_deck_weights[Card("Ac")], deck_distribution[Card("Ah")]);
  EXPECT_EQ(canonical_deck_weights[Card("3h")], deck_distribution[Card("3s")]);
  EXPECT_EQ(canonical_deck_weights[Card("Ts")], deck_distribution[Card("Tc")]);
  // A build without isomorphism must replace the relabelled weights left by the previous one.
  SetupBoardAndRanges(ParseCards("Ah Kh 5d"), Card("2s"), -1, 2, range.data(), range.data(), false);
  for (int card = 0; card < kCardCount; ++card) EXPECT_EQ(canonical_deck_weights[card], deck_distribution[card]);
}

TEST_F(TreeBoardTest, InvalidBoardsAreRefused) {
  const auto range = UniformRange();
  // The flop needs three cards; the ranges are uniform throughout, so only the board can be at
  // fault.
  EXPECT_THROW(SetupBoardAndRanges(ParseCards("Ah Kh"), -1, -1, 1, range.data(), range.data(), true),
               BoardSetupError);
  EXPECT_THROW(SetupBoardAndRanges(ParseCards("Ah Kh 5d"), Card("Ah"), -1, 2, range.data(), range.data(), true),
               BoardSetupError);
  // Cards run from 0 to 51, so 52 is the first number out of range.
  EXPECT_THROW(SetupBoardAndRanges(ParseCards("Ah Kh 5d"), 52, -1, 2, range.data(), range.data(), true),
               BoardSetupError);
  // A river root needs its turn too; -1 is accepted only for streets after the root.
  EXPECT_THROW(SetupBoardAndRanges(ParseCards("Ah Kh 5d"), -1, Card("2c"), 3, range.data(), range.data(), true),
               BoardSetupError);
}

TEST_F(TreeBoardTest, EmptyRangeIsRefused) {
  const auto range = UniformRange(), empty = UniformRange(0.0);
  // OOP's range is full here, so an empty range on IP's side alone is enough for a refusal.
  EXPECT_THROW(SetupBoardAndRanges(ParseCards("Ah Kh 5d"), -1, -1, 1, range.data(), empty.data(), false),
               BoardSetupError);
}

}  // namespace
}  // namespace skarvel::cards
