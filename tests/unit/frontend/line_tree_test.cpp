/*
 * Builds betting trees from typed lines and checks their shape, the flat records made from them
 * and the refusals of bad lines. A line is tokenized with its command word, added to or taken from
 * the shared tree that SchematicTree() returns, then inspected node by node or as records. That
 * tree, the starting street, the pot and the output buffer are shared state, so the fixture resets
 * them before each test. Flattening also writes each node's record index back into the tree, so
 * indexes can be checked only after it.
 */
#include "frontend/line_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {
namespace {

using engine::FlatNode;

// Every test starts on street 1 with a pot of 100, which is where the amounts of 50 and 60 in the
// expected records come from.
class LineTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLines();
    tree_record.spot.start_street = 1;
    pot_values[2] = 100;
    // Discards text left over from earlier commands, since PrintLinesIndentsEachAction compares
    // the whole output.
    TakeOutput();
  }
  // The command word stays in front because the parser expects it as the first word and names it
  // in its error text; the force flag is passed separately.
  static void Add(const std::string& line, bool force = false) {
    AddLineImpl(TokenizeLine((force ? "force_line " : "add_line ") + line), force);
  }
  static std::vector<FlatNode> Flatten() {
    std::vector<FlatNode> records;
    FlattenLineTree(records, SchematicTree(), -1, 0, tree_record.spot.start_street, Pot());
    return records;
  }
  static std::vector<double> Keys(const LineNode& node) {  // decreasing, as visited
    std::vector<double> keys;
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) keys.push_back(it->first);
    return keys;
  }
  // at() throws std::out_of_range for a missing key, so a wrong tree shape fails the test rather
  // than reading a missing child. The reference points into the shared tree and must not be used
  // after the node is cleared or removed.
  static const LineNode& Child(const LineNode& node, double key) { return *node.children.at(key); }
};

// Terminal records carry -1 for player and street, as nobody acts there; kind 0 is a decision, 1 a
// showdown and 2 a fold.
void ExpectRecord(const FlatNode& r, int kind, int parent, int player, int street, double amount) {
  EXPECT_EQ(r.kind, kind);
  EXPECT_EQ(r.parent, parent);
  EXPECT_EQ(r.player, player);
  EXPECT_EQ(r.street, street);
  EXPECT_EQ(r.amount, amount);
}

TEST_F(LineTreeTest, ChecksThroughEveryStreetFlattenToSevenRecords) {
  // The second line is one check short: a player who has checked always gets the other's closing
  // check as an answer, so five zeros build the same tree as six.
  for (const char* line : {"0 0 0 0 0 0", "0 0 0 0 0"}) {
    ClearLines();
    Add(line);
    const std::vector<FlatNode> records = Flatten();
    ASSERT_EQ(records.size(), 7u) << line;
    ExpectRecord(records[0], 0, -1, 0, 1, 0);
    ExpectRecord(records[1], 0, 0, 1, 1, 0);
    ExpectRecord(records[2], 0, 1, 0, 2, 0);
    ExpectRecord(records[3], 0, 2, 1, 2, 0);
    ExpectRecord(records[4], 0, 3, 0, 3, 0);
    ExpectRecord(records[5], 0, 4, 1, 3, 0);
    // Three streets of two checks make six decisions, and the last check ends in a showdown worth
    // half the pot: 100 / 2 = 50.
    ExpectRecord(records[6], 1, 5, -1, -1, 50);
  }
}

TEST_F(LineTreeTest, ABetGetsItsCallBeforeItsFold) {
  Add("10");
  EXPECT_EQ(Keys(SchematicTree()), std::vector<double>{10});
  const std::vector<FlatNode> records = Flatten();
  ASSERT_EQ(records.size(), 4u);
  ExpectRecord(records[0], 0, -1, 0, 1, 0);
  ExpectRecord(records[1], 0, 0, 1, 1, 0);
  // Half the pot plus the 10 that the caller has matched, 50 + 10 = 60; the folder below has put
  // in nothing, so that record stays at 50.
  ExpectRecord(records[2], 1, 1, -1, -1, 60);  // the call
  ExpectRecord(records[3], 2, 1, -1, -1, 50);  // the fold: its kind from the key -1
  EXPECT_EQ(SchematicTree().node_index, 0);
  EXPECT_EQ(Child(Child(SchematicTree(), 10), -1).node_index, 3);
}

TEST_F(LineTreeTest, CheckThenBetBuildsPlayersCommitmentsAndAnswers) {
  Add("0 10");
  const LineNode& check = Child(SchematicTree(), 0);
  // A node's player is the one to act next, not the one who made the action leading there: player
  // 0 checked, so player 1 is due.
  EXPECT_EQ(check.player, 1);
  EXPECT_EQ(Keys(check), (std::vector<double>{10, 0}));
  const LineNode& bet = Child(check, 10);
  EXPECT_EQ(bet.player, 0);
  EXPECT_EQ(bet.bet_count, 1);
  EXPECT_EQ(bet.committed[0], 0);
  EXPECT_EQ(bet.committed[1], 10);
  EXPECT_EQ(Keys(bet), (std::vector<double>{10, -1}));
  const LineNode& fold = Child(bet, -1);
  // The key -1 only marks the fold in the map. The amount is what the folder had already put in,
  // here 0, and the commitments stay as the bet left them.
  EXPECT_EQ(fold.amount, 0);
  EXPECT_EQ(fold.committed[0], 0);
  EXPECT_EQ(fold.committed[1], 10);
  const LineNode& call = Child(bet, 10);
  EXPECT_EQ(call.committed[0], 10);
  EXPECT_EQ(call.committed[1], 10);
}

TEST_F(LineTreeTest, PrintLinesIndentsEachAction) {
  Add("0 10");
  // The printout names the player who acted, unlike LineNode::player, and shows the fold by its
  // key, -1.0.
  PrintLines(SchematicTree(), "", 0);
  EXPECT_EQ(TakeOutput(),
            "1,0: check 0.0\n"
            "  1,1: bet 10.0\n"
            "    1,0: call 10.0\n"
            "    1,0: fold -1.0\n"
            "  1,1: check 0.0\n");
}

// Amounts are whole numbers: one with a fraction is another amount than the one
// typed and adds nothing ("10.0" is 10).
TEST_F(LineTreeTest, AmountsAreWholeAndMayNotFall) {
  EXPECT_THROW(Add("10.9"), std::invalid_argument);
  // The leading 0 is valid by itself, yet it must not be left behind: the tree is still empty
  // afterwards.
  EXPECT_THROW(Add("0 2.5 2.5"), std::invalid_argument);
  EXPECT_TRUE(SchematicTree().children.empty());
  Add("10.0");
  EXPECT_EQ(Keys(SchematicTree()), std::vector<double>{10});
  try {
    Add("10 5");
    FAIL() << "a falling amount was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ERROR: add_line incorrect or missing argument\n");
  }
  // The refused 5 left no child, and the call and fold from the first line are still there.
  EXPECT_EQ(Keys(Child(SchematicTree(), 10)), (std::vector<double>{10, -1}));
}

// NaN, infinities and amounts beyond int32 neither match keys nor reach the stack.
TEST_F(LineTreeTest, NonFiniteAndHugeAmountsAreRefused) {
  Add("0 10");
  // 3000000000 is finite but above the int32 maximum of 2147483647, and 1e300 is far beyond it.
  for (const char* line : {"add_line inf", "add_line nan", "add_line 0 3000000000", "add_line -inf",
                           "remove_line nan", "remove_line 0 inf", "remove_line 1e300"}) {
    const std::vector<std::string> words = TokenizeLine(line);
    try {
      if (words[0] == "add_line")
        AddLineImpl(words, false);
      else
        RemoveLine(words);
      ADD_FAILURE() << line << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "ERROR: " + words[0] + " incorrect or missing argument\n") << line;
    }
  }
  EXPECT_EQ(MaxLineAmount(SchematicTree(), 0), 10);
  EXPECT_EQ(Keys(SchematicTree()), std::vector<double>{0});
  // A word that is no number at all throws std::invalid_argument, unlike the std::runtime_error
  // above for a number out of range.
  EXPECT_THROW(RemoveLine(TokenizeLine("remove_line 0 abc")), std::invalid_argument);
  EXPECT_EQ(Keys(Child(SchematicTree(), 0)), (std::vector<double>{10, 0}));
}

// Every walk over the tree recurses once per level: a line is limited to the depth
// a tree file can hold (a line of 300000 amounts crashed clear_lines).
TEST_F(LineTreeTest, OverlongLinesAreRefusedWhole) {
  std::string line;
  // Rising amounts make each one a raise of the last, so every amount adds a level.
  for (std::size_t i = 1; i <= kMaxLineAmounts; ++i) line += " " + std::to_string(i);
  Add(line);
  const LineNode* node = &SchematicTree();
  int depth = 0;
  while (!node->children.empty()) {
    // The largest key leads to the next raise and finally to the call that answers the last one,
    // so the path ends one level below the last typed amount.
    node = node->children.rbegin()->second.get();
    ++depth;
  }
  EXPECT_EQ(depth, storage::kMaxLineDepth);
  ClearLines();
  try {
    Add(line + " 999");
    ADD_FAILURE() << "an overlong line was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ERROR: add_line incorrect or missing argument\n");
  }
  EXPECT_TRUE(SchematicTree().children.empty());
}

TEST_F(LineTreeTest, ForceKeepsOnlyTheLine) {
  Add("0");
  Add("10 10");
  // Forcing drops the check at the root and the call and fold beside the raise to 30; only the
  // answers to the final raise are still added.
  Add("10 30", true);
  EXPECT_EQ(Keys(SchematicTree()), std::vector<double>{10});
  const LineNode& bet = Child(SchematicTree(), 10);
  EXPECT_EQ(Keys(bet), std::vector<double>{30});
  const LineNode& raise = Child(bet, 30);
  EXPECT_EQ(Keys(raise), (std::vector<double>{30, -1}));
  // The folder here had bet 10 before being raised, so 10 is the amount lost, not 0.
  EXPECT_EQ(Child(raise, -1).amount, 10);
}

TEST_F(LineTreeTest, RemoveLineTakesTheFoldAsZeroAfterABet) {
  Add("10");
  RemoveLine(TokenizeLine("remove_line 10 20"));  // no raise to 20: nothing
  EXPECT_EQ(Keys(Child(SchematicTree(), 10)), (std::vector<double>{10, -1}));
  // The walk stops where the line leaves the tree; words after that are never read.
  EXPECT_NO_THROW(RemoveLine(TokenizeLine("remove_line 10 20 abc")));
  EXPECT_NO_THROW(RemoveLine(TokenizeLine("remove_line 99 nan")));
  // Here 10 is in the tree, so the walk goes on to the next word and has to parse it.
  EXPECT_THROW(RemoveLine(TokenizeLine("remove_line 10 abc")), std::invalid_argument);
  EXPECT_EQ(Keys(Child(SchematicTree(), 10)), (std::vector<double>{10, -1}));
  // Facing a bet, a typed 0 cannot be a check, so it is matched to the fold's key -1; the call
  // remains.
  RemoveLine(TokenizeLine("remove_line 10 0"));
  EXPECT_EQ(Keys(Child(SchematicTree(), 10)), std::vector<double>{10});
  // Removing a node takes everything below it along, here the remaining call.
  RemoveLine(TokenizeLine("remove_line 10"));
  EXPECT_TRUE(SchematicTree().children.empty());
}

TEST_F(LineTreeTest, EffectiveStackIsTheLargestAmount) {
  Add("0 50 150 150");
  Add("0 0");
  EXPECT_EQ(MaxLineAmount(SchematicTree(), 0), 150);
  ClearLines();
  EXPECT_TRUE(SchematicTree().children.empty());
  EXPECT_EQ(MaxLineAmount(SchematicTree(), 0), 0);
}

TEST_F(LineTreeTest, ALinePastTheRiverShowsAsStreetFour) {
  tree_record.spot.start_street = 3;
  // The first two checks close street 3, so the third one stands on street 4.
  Add("0 0 0");
  int max_street = 0;
  for (const FlatNode& r : Flatten())
    if (r.kind == engine::kDecisionNode) max_street = std::max(max_street, r.street);
  EXPECT_EQ(max_street, 4);
}

}  // namespace
}  // namespace skarvel::frontend
