/*
 * Checks how ranges, boards and the words of a command are parsed and validated, by calling the
 * functions directly instead of running command lines. Refusals arrive as exceptions whose text
 * usually carries the current command name, so the fixture sets that name to "test" and ErrorText
 * turns a throw into a string to compare. Weights go in by hand order and are stored by
 * combination index, and the tests convert between the two. The low rank, verbosity, isomorphism
 * flags and tree record are globals, put back after each test.
 */
#include "frontend/situation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/hand_settings.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {
namespace {

class SituationTest : public ::testing::Test {
 protected:
  // The name lookups and the range functions index the combination tables, so these must be filled
  // before the first test.
  static void SetUpTestSuite() { cards::InitComboTables(); }
  void SetUp() override {
    SetCurrentCommand("test");
    // Drops output left over from earlier code, so that a later TakeOutput returns only what this
    // test printed.
    TakeOutput();
  }
  // Runs after a failed test too, so a low rank or flag set halfway through a test cannot reach
  // the next one. It leaves input_board and the player ranges alone; a test that sets the board
  // clears it itself.
  void TearDown() override {
    cards::SetLowRank(0);
    verbosity_level = 0;
    isomorphism_flags[1] = 1;
    isomorphism_flags[2] = 0;
    isomorphism_flags[3] = 0;
    tree_record.spot.board = {};
    tree_record.spot.start_street = 0;
  }
  static int ComboOf(const char* name) { return cards::ComboIndexOf(cards::ParseCards(name)); }
  // Input weights are indexed by this position, while player_ranges is indexed by ComboOf. Mixing
  // the two would read another hand's weight.
  static int HandOrderOfName(const char* name) { return cards::combo_to_hand_order[ComboOf(name)]; }
};

// Returns the message of a std::runtime_error, or an empty string when the body returns normally.
// Other exception types pass through, such as std::invalid_argument, which is a logic_error and
// needs EXPECT_THROW.
std::string ErrorText(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST_F(SituationTest, SmallAndNotANumberWeightsBecomeZero) {
  // At this level SetPlayerRange prints the summary line that the test compares.
  verbosity_level = 1;
  SetPlayerRange(0, std::vector<double>(cards::kComboCount, 0.000001));
  for (double w : *player_ranges[0]) ASSERT_EQ(w, 0);
  // All 1326 weights of 0.000001 were rounded to zero, which is the rtz count. The 0.00001 used
  // below is kept, so the cutoff lies between the two.
  EXPECT_EQ(TakeOutput(), "[set_range 0 min 0 max 0 nonzero 0 rtz 1326]\n");

  std::vector<double> weights(cards::kComboCount, 0.00001);
  weights[HandOrderOfName("AsKd")] = std::nan("");
  weights[HandOrderOfName("2c2d")] = 2;
  SetPlayerRange(1, weights);
  EXPECT_EQ((*player_ranges[1])[ComboOf("AsKd")], 0);
  EXPECT_EQ((*player_ranges[1])[ComboOf("2c2d")], 2);
  EXPECT_EQ((*player_ranges[1])[ComboOf("7h6h")], 0.00001);
  // Only the NaN was zeroed, leaving 1325 of 1326 nonzero. It also makes the minimum 0, and the
  // maximum of 2 shows that weights above 1 are not cut down.
  EXPECT_EQ(TakeOutput(), "[set_range 1 min 0 max 2 nonzero 1325 rtz 1]\n");
}

// Reach may never be negative or infinite downstream: such weights are refused whole.
TEST_F(SituationTest, NegativeAndInfiniteWeightsAreRefused) {
  SetPlayerRange(0, std::vector<double>(cards::kComboCount, 0.5));
  // -1e-9 is small enough to be rounded to zero, yet it must be refused, so the sign has to be
  // checked before the rounding.
  for (double bad : {-1.0, -1e-9, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::vector<double> weights(cards::kComboCount, 1.0);
    // The bad weight sits behind 700 good ones. A version that stored while checking would leave
    // some 1.0 in the range, which the loop over the old 0.5 weights would catch.
    weights[700] = bad;
    EXPECT_EQ(ErrorText([&] { SetPlayerRange(0, weights); }), "ERROR: test invalid weight\n") << bad;
  }
  for (double w : *player_ranges[0]) ASSERT_EQ(w, 0.5);
  EXPECT_TRUE(IsAcceptedWeight(0.0));
  // Negative zero compares equal to zero, so it does not count as a negative weight.
  EXPECT_TRUE(IsAcceptedWeight(-0.0));
  EXPECT_TRUE(IsAcceptedWeight(std::nan("")));  // NaN is stored as 0
}

TEST_F(SituationTest, LowCardZeroesCombinationsBelowIt) {
  cards::SetLowRank(4);  // sixes and up
  SetPlayerRange(0, std::vector<double>(cards::kComboCount, 1.0));
  for (int c = 0; c < cards::kComboCount; ++c) {
    // combo_masks is in hand order, so the combination index has to be translated first. One card
    // below the low rank is enough to zero the combination.
    const cards::CardMask mask = cards::combo_masks[cards::combo_to_hand_order[c]];
    bool low = false;
    for (int card = 0; card < 52; ++card)
      if ((mask >> card & 1) && cards::CardRank(card) < 4) low = true;
    ASSERT_EQ((*player_ranges[0])[c], low ? 0.0 : 1.0) << c;
  }
}

TEST_F(SituationTest, PlayerWords) {
  EXPECT_EQ(ParsePlayer("OOP"), 0);
  EXPECT_EQ(ParsePlayer("hero"), 0);
  EXPECT_EQ(ParsePlayer("IP"), 1);
  EXPECT_EQ(ParsePlayer("villain"), 1);
  // Player words are case-sensitive.
  EXPECT_EQ(ErrorText([] { ParsePlayer("oop"); }), "ERROR: test incorrect player name\n");
}

TEST_F(SituationTest, SuitSets) {
  EXPECT_EQ(ParseSuits(""), 0);
  // Each suit is one bit: c and s together give 9, and all four give 15 in whatever order they are
  // written. A repeated letter is an error and is not merged into the set.
  EXPECT_EQ(ParseSuits("cs"), 9);
  EXPECT_EQ(ParseSuits("hdcs"), 15);
  EXPECT_EQ(ErrorText([] { ParseSuits("x"); }), "ERROR: test invalid suit\n");
  EXPECT_EQ(ErrorText([] { ParseSuits("hh"); }), "ERROR: test duplicate suit\n");
  EXPECT_EQ(ErrorText([] { ParseSuits("C"); }), "ERROR: test invalid suit\n");
}

TEST_F(SituationTest, NumbersStopAtTheFirstWordWithoutOne) {
  // The last argument is an end index that is not itself read: 3 takes words 1 and 2. With -1 the
  // reading runs to the end of the line.
  EXPECT_EQ(ParseNumbers(TokenizeLine("x 1 2.5 3 4"), 1, 3), (std::vector<double>{1, 2.5}));
  // "3x" counts as 3 because it starts with a number; a word such as "y" with no number at its
  // start throws.
  EXPECT_EQ(ParseNumbers(TokenizeLine("x 1 2.5 3x"), 1, -1), (std::vector<double>{1, 2.5, 3}));
  EXPECT_THROW(ParseNumbers(TokenizeLine("x 1 y 3"), 1, -1), std::invalid_argument);
}

TEST_F(SituationTest, RangeIsomorphismNamesTheFirstDifference) {
  tree_record.spot.start_street = 1;
  tree_record.spot.board.flop = cards::ParseCards("AhKd7c");
  tree_record.spot.ranges[0].fill(0);
  tree_record.spot.ranges[1].fill(0);
  // Equal weights, here all zero, pass the check; a throw here would fail the test.
  CheckRangeIsomorphism();

  // With Ah and Kd on the flop, only the club and spade AK suited are possible, so these two are
  // compared and the heart weight is ignored.
  tree_record.spot.ranges[0][ComboOf("AcKc")] = 1;
  tree_record.spot.ranges[0][ComboOf("AsKs")] = 0.5;
  tree_record.spot.ranges[0][ComboOf("AhKh")] = 0.25;  // impossible on this flop: not compared
  // The reference is the class's first possible combination in hand order: Kc Ac.
  EXPECT_EQ(ErrorText(CheckRangeIsomorphism),
            "ERROR: test inconsistent range: OOP P(Kc Ac) == 1, P(Ks As) == 0.5, use 'set_isomorphism 0 0' if "
            "intended\n");

  tree_record.spot.ranges[0][ComboOf("AsKs")] = 1;
  EXPECT_EQ(ErrorText(CheckRangeIsomorphism), "");
  // The other deuce pairs still weigh 0, so IP's range is now uneven. Only the first 39 characters
  // are compared, up to the first card named.
  tree_record.spot.ranges[1][ComboOf("2c2d")] = 0.3;
  EXPECT_EQ(ErrorText(CheckRangeIsomorphism).substr(0, 39), "ERROR: test inconsistent range: IP P(2c");

  // The uneven IP range is still in place; clearing the flop flag alone makes it acceptable.
  isomorphism_flags[1] = 0;
  EXPECT_EQ(ErrorText(CheckRangeIsomorphism), "");
}

// Each root street is checked under its own isomorphism flag, against the cards of its
// own root board; a river root is never checked.
TEST_F(SituationTest, RangeIsomorphismFollowsTheRootStreet) {
  struct Case {
    int street;
    uint8_t flop_flag, turn_flag, river_flag;
    const char* flop;
    const char* turn;
    const char* lopsided;  // the one combination given weight 0.5
    const char* error;     // empty: accepted
  };
  // With 2d on the turn, the possible pairs of twos are 2c2h, 2c2s and 2h2s. The first serves as
  // reference with weight 1, and 2h2s at 0.5 is the one that differs.
  const char* const kTwos =
      "ERROR: test inconsistent range: OOP P(2c 2h) == 1, P(2h 2s) == 0.5, use 'set_isomorphism 0 0' if intended\n";
  const Case cases[] = {
      {2, 0, 1, 0, "Td9d6d", "2d", "2h2s", kTwos},
      {2, 1, 1, 0, "Td9d6d", "2d", "2h2s", kTwos},
      {2, 1, 0, 0, "Td9d6d", "2d", "2h2s", ""},  // only the flop flag: not this tree's
      {1, 0, 1, 0, "Td9d6d", "", "2h2s", ""},    // only the turn flag: not this tree's
      // Combinations with the turn card are out of the comparison.
      {2, 0, 1, 0, "Td9d6d", "2d", "2d2s", ""},
      {1, 1, 0, 0, "Td9d6d", "", "2d2s",
       "ERROR: test inconsistent range: OOP P(2c 2d) == 1, P(2d 2s) == 0.5, use 'set_isomorphism 0 0' if intended\n"},
      {3, 1, 1, 1, "Td9d6d", "2d", "2h2s", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "street " << c.street << " lopsided " << c.lopsided);
    tree_record.spot.start_street = c.street;
    isomorphism_flags[1] = c.flop_flag;
    isomorphism_flags[2] = c.turn_flag;
    isomorphism_flags[3] = c.river_flag;
    // Clears the river card of an earlier case, which would otherwise stay on the board.
    tree_record.spot.board = {};
    tree_record.spot.board.flop = cards::ParseCards(c.flop);
    tree_record.spot.board.turn = cards::ParseCards(c.turn);
    if (c.street == 3) tree_record.spot.board.river = cards::ParseCards("3c");
    tree_record.spot.ranges[0].fill(1);
    tree_record.spot.ranges[1].fill(1);
    tree_record.spot.ranges[0][ComboOf(c.lopsided)] = 0.5;
    EXPECT_EQ(ErrorText(CheckRangeIsomorphism), c.error);
  }
}

TEST_F(SituationTest, BoardForms) {
  struct Case {
    const char* line;
    const char* flop;
    const char* turn;
    const char* river;
    const char* error;
  };
  const char* bad = "ERROR: set_board incorrect or missing argument\n";
  // Cards may be joined or separate and in either case. A repeat inside the spaced flop "As As Kd"
  // gives the argument error, while a card repeated across streets gives the duplicate error.
  const Case cases[] = {
      {"set_board AsKdQh", "AsKdQh", "", "", ""},
      {"set_board askdqh", "AsKdQh", "", "", ""},
      {"set_board As Kd Qh", "AsKdQh", "", "", ""},
      {"set_board AsKdQh7c2s", "AsKdQh", "7c", "2s", ""},
      {"set_board As Kd Qh 7c 2s", "AsKdQh", "7c", "2s", ""},
      {"set_board As Kd Qh 7c", "AsKdQh", "7c", "", ""},
      {"set_board AsKdQ", "", "", "", bad},
      {"set_board As Kd", "", "", "", bad},
      {"set_board As As Kd", "", "", "", bad},
      {"set_board AsKd Qh 7c", "", "", "", bad},
      // The flop words are joined before they are counted: three cards over three words.
      {"set_board As AsKd Qh", "AsKdQh", "", "", ""},
      {"set_board AsKd Qh 1h", "", "", "", "ERROR: invalid card\n"},
      {"set_board As Kd Qh 7c6c", "", "", "", bad},
      {"set_board As Kd Qh As", "", "", "", "ERROR: set_board duplicate cards\n"},
      {"set_board AsKdQhQh", "", "", "", "ERROR: set_board duplicate cards\n"},
      {"set_board As Kd 1h", "", "", "", "ERROR: invalid card\n"},
      {"set_board", "", "", "", bad},
      {"set_board As Kd Qh 7c 2s 3s", "", "", "", bad},
  };
  SetCurrentCommand("set_board");
  for (const Case& c : cases) {
    cards::BoardCards board;
    const std::string error = ErrorText([&] { board = ParseBoard(TokenizeLine(c.line)); });
    EXPECT_EQ(error, c.error) << c.line;
    // ParseBoard threw, so the board was never assigned and there is nothing to compare.
    if (!error.empty()) continue;
    EXPECT_EQ(board.flop, cards::ParseCards(c.flop)) << c.line;
    EXPECT_EQ(board.turn, cards::ParseCards(c.turn)) << c.line;
    EXPECT_EQ(board.river, cards::ParseCards(c.river)) << c.line;
  }
  // Rank 4 is the six, so 5h is a readable card but not in this deck. Its message names the
  // command, unlike the one for the unreadable 1h.
  cards::SetLowRank(4);
  EXPECT_EQ(ErrorText([] { ParseBoard(TokenizeLine("set_board As Kd 5h")); }), "ERROR: set_board invalid card\n");
}

TEST_F(SituationTest, RequirementsOfABuild) {
  input_board = {};
  EXPECT_EQ(ErrorText(RequireBoard), "ERROR: test board not set\n");
  input_board.flop = cards::ParseCards("2c3c4c");
  EXPECT_EQ(ErrorText(RequireBoard), "");
  // Rank 1 is the three, so the 2c on the flop is no longer in the deck. RequireBoard accepted
  // this board because it only asks for one to be set.
  cards::SetLowRank(1);
  EXPECT_EQ(ErrorText(CheckBoardLowCard), "ERROR: test invalid card\n");
  // TearDown does not reset the input board, so the test clears it here.
  input_board = {};
}

}  // namespace
}  // namespace skarvel::frontend
