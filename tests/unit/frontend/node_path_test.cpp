/*
 * Checks that path words such as r:0:c:b10 lead to the right node of the built betting tree, and
 * that commands refuse paths that lead nowhere. Lines are added first, build_tree turns them into
 * game nodes, and paths then resolve against that build. One test compares printed paths and
 * counts with a separate model that merges the same lines by itself; others compare with literal
 * output or with the same tree's earlier answers. The lines and the built tree live outside the
 * tests, so a test that starts afresh with other lines calls ClearLines first. The last two tests
 * call the path and row helpers directly.
 */
#include "frontend/node_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/storage_alloc.h"
#include "frontend/node_display.h"
#include "unit/frontend/tree_fixture.h"

namespace skarvel::frontend {
namespace {

// An independent model of how lines merge into a betting tree: every word of a
// line is an action; a bet or raise gets the call and the fold as answers, a
// first check the check behind; a call or a check behind opens the next street,
// where OOP acts first.
class LineModel {
 public:
  // A position after some action. The root stands for r:0, where OOP has yet to act.
  struct Node {
    // Keyed by the amount that the action brings the player to, so a call has the same key as the
    // bet it answers. A fold uses -1, which sorts it before the other actions.
    std::map<double, std::unique_ptr<Node>> children;
    double amount = 0;
    // Streets passed since the start of the line, not the street of the board; Count adds the
    // starting street.
    int street = 0;
    // The player who acts here: 0 is OOP, 1 is IP.
    int player = 0;
  };

  // Walks down from the root and creates the nodes it lacks, so lines with a common beginning
  // share them. Amounts are totals over the whole hand: in "0 0 30 30 30 30" the last two words
  // are checks, because 30 is no more than what is already in.
  void AddLine(const std::string& line) {
    std::istringstream words(line);
    Node* node = &root_;
    // Highest total so far. It is not reset when a street ends, since the next street's amounts
    // continue from it.
    double last = 0;
    int raises = 0, street = 0, player = 0;
    bool first_check = false;
    for (double amount; words >> amount;) {
      // Must be read before Child, which creates the node when it is missing.
      const bool created = node->children.count(amount) == 0;
      Node& child = Child(*node, amount);
      if (amount > last) {
        ++raises, player = 1 - player, first_check = false, last = amount;
      } else if (raises > 0 || first_check) {  // a call or a check behind
        ++street, raises = 0, first_check = false, player = 0;
      } else {
        first_check = true, player = 1 - player;
      }
      child.amount = amount, child.street = street, child.player = player;
      // Answers are given once, when the node is new. Repeating this on a later visit would put
      // the street of an answer back: after "0 0" the check behind has street 1, and a following
      // "0 30 30" passes the same first check again.
      if (created && (raises > 0 || first_check)) {
        Node& answer = Child(child, amount);
        // An answer that no line has played keeps the current street, so Count takes it as an end
        // without a street change. A line that plays it later raises its street.
        answer.amount = amount, answer.street = street;
        // A fold needs a bet to face, so a first check gets no fold.
        if (raises > 0) Child(child, -1).street = street;
      }
      node = &child;
    }
  }

  // What show_all_lines prints: "r", "r:0", then every path, children by
  // increasing amount.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths{"r", "r:0"};
    AppendPaths(root_, "r:0", paths);
    return paths;
  }

  // node_count's figures: decisions by player and street, street changes and
  // ends by the street they leave, weighted 1, 49, 2352.
  std::map<std::string, long long> Counts(int start_street) const {
    // The keys match those the test builds from the printed report: a group alone, such as "END",
    // and the group with its street, such as "END FLOP". For the single line "0 10" from the flop
    // this gives two V_DEC, one H_DEC, three END (check behind, call, fold) and a TOTAL of 6.
    std::map<std::string, long long> counts;
    Count(root_, start_street, counts);
    return counts;
  }

  const Node& Root() const { return root_; }

 private:
  // Finds or creates the child. Nodes are held by pointer, so a reference returned here stays
  // valid while siblings are added.
  static Node& Child(Node& node, double amount) {
    std::unique_ptr<Node>& child = node.children[amount];
    if (!child) child = std::make_unique<Node>();
    return *child;
  }

  static std::string Label(double node_amount, double amount) {
    // The cast drops the decimals that to_string would print for a double, giving b10 and not
    // b10.000000.
    if (amount > node_amount) return "b" + std::to_string(static_cast<long long>(amount));
    // A check and a call both leave the amount equal to the node's, so both read "c"; the fold's
    // -1 is the one negative key.
    return amount >= 0 ? "c" : "f";
  }

  static void AppendPaths(const Node& node, const std::string& prefix, std::vector<std::string>& paths) {
    // The map's order is the printed order: fold, then check or call, then bets from small to
    // large.
    for (const auto& [amount, child] : node.children) {
      const std::string path = prefix + ":" + Label(node.amount, amount);
      paths.push_back(path);
      AppendPaths(*child, path, paths);
    }
  }

  static void Count(const Node& node, int start_street, std::map<std::string, long long>& counts) {
    const int street = start_street + node.street;
    // A node after the deal stands for one node per card dealt: a three-card flop leaves 49 turn
    // cards, then 48 river cards, and 49 * 48 = 2352.
    const long long weight = street == 1 ? 1 : street == 2 ? 49 : 2352;
    const char* names[] = {"", "FLOP", "TURN", "RIVER"};
    // A node without children is no decision. This also keeps the node after the river's closing
    // action, whose street comes to 4, from indexing past the end of names.
    if (!node.children.empty()) {
      const std::string who = node.player == 1 ? "H_DEC" : "V_DEC";
      counts[who] += weight;
      counts[who + " " + names[street]] += weight;
      counts["TOTAL"] += weight;
    }
    for (const auto& [amount, child] : node.children) {
      // Counted under the parent's street. A closing action that no line continues adds to both
      // SPLIT and END, so it raises TOTAL twice.
      if (child->street > node.street) {
        counts["SPLIT"] += weight, counts[std::string("SPLIT ") + names[street]] += weight, counts["TOTAL"] += weight;
      }
      if (child->children.empty()) {
        counts["END"] += weight, counts[std::string("END ") + names[street]] += weight, counts["TOTAL"] += weight;
      }
      Count(*child, start_street, counts);
    }
  }

  Node root_;
};

// Lines of up to three streets with a bet, a raise and an all-in, the way a
// solver's bet-size rules produce them.
std::vector<std::string> GeneratedLines() {
  std::vector<std::string> lines;
  // Each pair holds the words of one street and the amount reached after them. Level 0 gives
  // nothing, "0 0", "30 30", "0 30 30", "30 90 90" and "0 300". The last one stops at the bet,
  // with no word for its answer.
  const auto streets = [](double level) {
    return std::vector<std::pair<std::string, double>>{
        {"", level},
        {std::to_string(int(level)) + " " + std::to_string(int(level)), level},
        {std::to_string(int(level + 30)) + " " + std::to_string(int(level + 30)), level + 30},
        {std::to_string(int(level)) + " " + std::to_string(int(level + 30)) + " " + std::to_string(int(level + 30)),
         level + 30},
        {std::to_string(int(level + 30)) + " " + std::to_string(int(level + 90)) + " " +
             std::to_string(int(level + 90)),
         level + 90},
        {std::to_string(int(level)) + " " + std::to_string(int(level + 300)), level + 300},
    };
  };
  for (const auto& [flop, after_flop] : streets(0)) {
    for (const auto& [turn, after_turn] : streets(after_flop)) {
      for (const auto& [river, after_river] : streets(after_turn)) {
        const std::string line = flop + " " + turn + " " + river;
        if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
        if (river.empty()) break;
      }
      if (turn.empty()) break;
    }
  }
  return lines;
}

// Adds nothing to the shared fixture; the separate type gives these tests their own suite name.
class NodePathTest : public TreeCommandsTest {};

TEST_F(NodePathTest, AllLinesFollowTheModelOfTheLineMerging) {
  // The sets cover a check before the bet, an opening bet, a check-down over three streets, a
  // raise merged with a shorter line, and the generated lines.
  const std::vector<std::vector<std::string>> line_sets = {
      {"0 10"}, {"10"}, {"0 0 0 0 0 0"}, {"0 50 150 150", "0 0"}, GeneratedLines()};
  for (const std::vector<std::string>& lines : line_sets) {
    // Lines from the previous set would otherwise merge into this tree, while the model starts
    // empty.
    ClearLines();
    LineModel model;
    for (const std::string& line : lines) {
      Run(TokenizeLine("add_line " + line));
      model.AddLine(line);
    }
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n") << lines[0];
    std::vector<std::string> printed = Lines("show_all_lines");
    ASSERT_EQ(printed.back(), "END");
    // The closing END belongs to the report and is no path, so it goes before the comparison.
    printed.pop_back();
    EXPECT_EQ(printed, model.Paths()) << lines.size() << " lines from " << lines[0];

    std::map<std::string, long long> counts;
    std::string group;
    for (const std::string& line : Lines("node_count")) {
      std::istringstream words(line);
      std::string name;
      long long value = 0;
      words >> name >> value;
      // A name with a colon opens a group and carries its total. The names after it are streets,
      // stored as "group street".
      if (name.back() == ':') {
        group = name.substr(0, name.size() - 1);
        counts[group] = value;
      } else if (name != "END") {
        counts[group + " " + name] = value;
      }
    }
    // Street 1 is the flop, where the fixture's three-card board starts the tree.
    std::map<std::string, long long> expected = model.Counts(1);
    // The model starts at r:0 and has no node for r, so the root is added by hand: for "0 10" the
    // total goes from 6 to 7.
    expected["ROOT"] = 1, expected["ROOT FLOP"] = 1, expected["TOTAL"] += 1;
    // Runs over the printed figures; one the model has no entry for must have been printed as 0.
    for (auto& [name, value] : counts)
      EXPECT_EQ(value, expected.count(name) ? expected[name] : 0) << name << " of " << lines[0];
  }
}

TEST_F(NodePathTest, NodeBlocksShowTypeBoardPotChildrenAndFlags) {
  AddLines({"0 10", "0 0 0 0 0 0"});
  Run({"build_tree"});
  EXPECT_EQ(Run({"show_node", "r"}), "r\nROOT\n9d Td 6h\n0 0 100\n1 children\nflags: ISOMORPHISM_ON NEW_TREE\nEND\n");
  EXPECT_EQ(Run({"show_node", "r:0"}), "r:0\nOOP_DEC\n9d Td 6h\n0 0 100\n1 children\nflags: \nEND\n");
  // The pot line shows OOP's amount, IP's amount and the starting pot: OOP checked and IP bet 10,
  // hence 0 10 100.
  EXPECT_EQ(Run({"show_node", "r:0:c:b10"}), "r:0:c:b10\nOOP_DEC\n9d Td 6h\n0 10 100\n2 children\nflags: \nEND\n");
  EXPECT_EQ(Run({"show_node", "r:0:c:b10:f"}), "r:0:c:b10:f\nEND_NODE\n9d Td 6h\n0 10 100\n0 children\nflags: \nEND\n");
  // A split prints "flags:" without the trailing space that the other node types have.
  EXPECT_EQ(Run({"show_node", "r:0:c:c"}), "r:0:c:c\nSPLIT_NODE\n9d Td 6h\n0 0 100\n49 children\nflags:\nEND\n");
  // An empty word between two colons is passed over, and the block repeats the path as it was
  // typed.
  EXPECT_EQ(Run({"show_node", "r:0::c"}), "r:0::c\nIP_DEC\n9d Td 6h\n0 0 100\n2 children\nflags: \nEND\n");
  EXPECT_EQ(Run({"show_node", "r:0:c:c:Qh"}), "r:0:c:c:Qh\nOOP_DEC\n9d Td 6h Qh\n0 0 100\n1 children\nflags: \nEND\n");
  EXPECT_EQ(Run({"show_node", "r:0:c:c:Qh:c:c"}),
            "r:0:c:c:Qh:c:c\nSPLIT_NODE\n9d Td 6h Qh\n0 0 100\n48 children\nflags:\nEND\n");
  // Refused because there is no bet of 50. Trailing letters after the number do not matter, as the
  // next case shows with b10abc.
  EXPECT_EQ(Run({"show_node", "r:0:c:b50abc"}), "ERROR: show_node incorrect path\n");
  EXPECT_EQ(Run({"show_node", "r:0:c:b10abc"}), "r:0:c:b10abc\nOOP_DEC\n9d Td 6h\n0 10 100\n2 children\nflags: \nEND\n");
}

TEST_F(NodePathTest, SplitsListEveryCardThatCanFall) {
  AddLines({"0 0 0 0 0 0"});
  // Suit isomorphism may treat suits as equal, but the listing must name the same cards with it on
  // or off.
  for (int isomorphism : {1, 0}) {
    isomorphism_flags[1] = uint8_t(isomorphism);
    Run({"build_tree"});
    for (const auto& [path, board] : {std::pair<std::string, std::string>{"r:0:c:c", "Td 9d 6h"},
                                      {"r:0:c:c:Qh:c:c", "Td 9d 6h Qh"}}) {
      // In show_children the path line follows each "child N:" line, and the card is what remains
      // after the split's path and one colon.
      std::vector<std::string> cards_listed;
      std::vector<std::string> lines = Lines("show_children " + path);
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("child ", 0) == 0) cards_listed.push_back(lines[i + 1].substr(path.size() + 1));
      std::vector<std::string> expected;
      const cards::CardMask on_board = cards::ParseCards(board);
      // Cards are expected from the ace (rank 12) down to the deuce, with suit 3, spades, first
      // within a rank, so As leads the list.
      for (int rank = 12; rank >= 0; --rank)
        for (int suit : {3, 2, 1, 0})
          if (!(on_board & cards::CardBit(cards::CardNumber(rank, suit))))
            expected.push_back(cards::CardsToString(cards::CardBit(cards::CardNumber(rank, suit))));
      EXPECT_EQ(cards_listed, expected) << path;
      EXPECT_EQ(cards_listed.size(), path == "r:0:c:c" ? 49u : 48u);
      EXPECT_EQ(lines[0], "child 0:");
      EXPECT_EQ(lines[1], path + ":As");
    }
  }
}

// The call or check that closes the flop or the turn is a split before the next
// card; the one that closes the river reaches the showdown, a terminal like any
// other, after which no card can be named. On every kind of tree, and the same
// whether the path ends there or show_children lists it under its parent.
TEST_F(NodePathTest, OnlyTheRiversClosingActionEndsInAShowdown) {
  struct Split {
    const char* path;  // ends on the flop's or the turn's closing action
    int cards;         // the cards that can fall there
  };
  struct Tree {
    const char* board;
    std::vector<const char*> lines;
    std::vector<Split> splits;
    std::vector<const char*> showdowns;  // each ends on the river's closing action
  };
  // One tree for each starting street. Card counts are 52 less the cards already out: 49 below a
  // flop, 48 below a turn. The river tree has no card left to deal and so no splits.
  const Tree trees[] = {
      {"Td 9d 6h Qc 3s",
       {"0 0", "0 50 50", "50 150 150"},
       {},
       {"r:0:c:c", "r:0:c:b50:c", "r:0:b50:c", "r:0:b50:b150:c"}},
      {"Td 9d 6h Qc",
       {"0 0 0 0", "0 0 50 50", "40 40 40 40", "40 120 120 120 120"},
       {{"r:0:c:c", 48}, {"r:0:b40:c", 48}, {"r:0:b40:b120:c", 48}},
       {"r:0:c:c:2c:c:c", "r:0:c:c:2c:b50:c", "r:0:b40:c:2c:c:c", "r:0:b40:b120:c:2c:c:c"}},
      {"Td 9d 6h",
       {"0 0 0 0 0 0", "0 0 0 0 50 50", "0 0 30 30 30 30"},
       {{"r:0:c:c", 49}, {"r:0:c:c:Qh:c:c", 48}, {"r:0:c:c:Qh:b30:c", 48}},
       {"r:0:c:c:Qh:c:c:2s:c:c", "r:0:c:c:Qh:c:c:2s:b50:c", "r:0:c:c:Qh:b30:c:2s:c:c"}},
  };
  // The node block of `path`, from show_node and from show_children of its parent.
  const auto block = [](const std::string& path) {
    // A good answer is six lines and END. An error is a single line, which stays as it is and then
    // fails the size check in the loop below.
    std::vector<std::string> lines = Lines("show_node " + path);
    if (lines.size() == 7) lines.pop_back();  // END
    return lines;
  };
  // Cuts the last word off the path to get the parent, then copies the six lines starting at the
  // child's own path. If the child is not listed, the empty result differs from any node block.
  const auto block_in_parent = [](const std::string& path) {
    const std::vector<std::string> lines = Lines("show_children " + path.substr(0, path.rfind(':')));
    for (size_t i = 0; i + 6 <= lines.size(); ++i)
      if (lines[i] == path) return std::vector<std::string>(lines.begin() + i, lines.begin() + i + 6);
    return std::vector<std::string>{};
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.board);
    ClearLines();
    ASSERT_EQ(Run(TokenizeLine(std::string("set_board ") + tree.board)), "set_board ok!\n");
    for (const char* line : tree.lines)
      ASSERT_EQ(Run(TokenizeLine(std::string("add_line ") + line)), "add_line ok!\n") << line;
    ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    for (const auto& [path_text, cards] : tree.splits) {
      const std::string path = path_text;
      const std::vector<std::string> node = block(path);
      ASSERT_EQ(node.size(), 6u) << path;
      EXPECT_EQ(node[1], "SPLIT_NODE") << path;
      EXPECT_EQ(node[4], std::to_string(cards) + " children") << path;
      EXPECT_EQ(block_in_parent(path), node) << path;
      int listed = 0;
      for (const std::string& line : Lines("show_children " + path)) listed += line.rfind("child ", 0) == 0;
      EXPECT_EQ(listed, cards) << path;
      // As is on none of the boards or paths in the table, so it can fall at every split here.
      const std::vector<std::string> dealt = block(path + ":As");
      ASSERT_EQ(dealt.size(), 6u) << path;
      EXPECT_NE(dealt[1], "SPLIT_NODE") << path;
    }
    for (const std::string path : tree.showdowns) {
      const std::vector<std::string> node = block(path);
      ASSERT_EQ(node.size(), 6u) << path;
      EXPECT_EQ(node[1], "END_NODE") << path;
      EXPECT_EQ(node[4], "0 children") << path;
      EXPECT_EQ(node[5], "flags: ") << path;
      EXPECT_EQ(block_in_parent(path), node) << path;
      // With no child to list, the answer is the end line alone, not an error.
      EXPECT_EQ(Run({"show_children", path}), "END\n") << path;
      // Neither card is on a board or in a path above, so the refusal comes from the showdown and
      // not from a card used twice.
      for (const char* card : {":As", ":2h"})
        EXPECT_EQ(Run({"show_node", path + card}), "ERROR: show_node incorrect path\n") << path << card;
    }
  }
}

TEST_F(NodePathTest, LowCardShortensTheListButNotTheCount) {
  // Ranks count from 0 for the deuce, so 4 is the six. The ranges set next hold no lower card.
  cards::SetLowRank(4);  // sixes and above
  Run(RangeWords("OOP", {"AA", "KK", "76s"}));
  Run(RangeWords("IP", {"JJ", "AKs"}));
  AddLines({"0 0 0 0 0 0"});
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  // The node block still counts all 52 - 3 = 49 cards, while the listing below holds the cards of
  // the short deck.
  EXPECT_NE(Run({"show_node", "r:0:c:c"}).find("49 children\n"), std::string::npos);
  int listed = 0;
  for (const std::string& line : Lines("show_children r:0:c:c")) listed += line.rfind("child ", 0) == 0;
  // Nine ranks from six to ace in four suits, less the three on the board: 33.
  EXPECT_EQ(listed, 9 * 4 - 3);
  EXPECT_EQ(Run({"show_node", "r:0:c:c:5h"}), "ERROR: show_node incorrect path\n");
}

TEST_F(NodePathTest, PathsBreakingTheRulesAreRefused) {
  AddLines({"0 50 150 150", "0 0 0 0 0 0"});
  Run({"build_tree"});
  // Among them are a wrong start, an unknown letter, a card where none is dealt, an amount near a
  // real bet, two cards in a row, a card already out, a fold with nothing to call, actions past
  // the end, and amounts that are not finite numbers.
  const char* incorrect[] = {"r:1",       "x:0",          "r:0:q",           "r:0:Qh",
                             "r:0:c:b49.9", "r:0:c:c:Qh:Qd", "r:0:c:c:Td",     "r:0:c:c:Qh:c:c:Qh",
                             "r:0:c:c:QhQd", "r:0:f",       "r:0:c:b50:c:c:c:c:c:c:c:c",
                             "r:0:c:bnan",   "r:0:c:b-NaN", "r:0:c:binf",      "r:0:c:b50:b-infinity"};
  for (const char* path : incorrect) EXPECT_EQ(Run({"show_node", path}), "ERROR: show_node incorrect path\n") << path;
  // A NaN amount cuts nothing: the line it might have matched stays.
  EXPECT_EQ(Run({"cut_line", "r:0:c:bnan"}), "ERROR: cut_line incorrect path\n");
  // The three children are the raise to 150, the call and the fold, so the branch is whole.
  EXPECT_EQ(Run({"show_node", "r:0:c:b50"}), "r:0:c:b50\nOOP_DEC\n9d Td 6h\n0 50 100\n3 children\nflags: \nEND\n");
  // A word that cannot be read as a card or an amount gets an error about the value, not the path.
  EXPECT_EQ(Run({"show_node", "r:0:c:c:Zz"}), "ERROR: invalid card\n");
  EXPECT_EQ(Run({"show_node", "r:0:c:b"}), "ERROR: Invalid value\n");
  // Without a tree the commands report that first, even for "r", which resolves on any built tree.
  ReleaseTree();
  EXPECT_EQ(Run({"show_node", "r"}), "ERROR: show_node missing/incorrect tree\n");
  EXPECT_EQ(Run({"show_all_lines"}), "ERROR: show_all_lines missing/incorrect tree\n");
}

// Nodes the lines gained after the build have no game node: paths through them
// are refused until the next build, other paths still resolve.
TEST_F(NodePathTest, NodesAddedAfterTheBuildAreRefusedUntilTheNextBuild) {
  AddLines({"0 10"});
  Run({"build_tree"});
  AddLines({"0 20 40"});
  EXPECT_EQ(Run({"show_node", "r:0:c:b20"}), "ERROR: show_node incorrect path\n");
  EXPECT_EQ(Run({"show_node", "r:0:c:b20:b40"}), "ERROR: show_node incorrect path\n");
  // The built node's children: the bet of 20 is not among them.
  EXPECT_EQ(Run({"show_children", "r:0:c"}),
            "child 0:\nr:0:c:b10\nOOP_DEC\n9d Td 6h\n0 10 100\n2 children\nflags: \nchild 1:\nr:0:c:c\n"
            "END_NODE\n9d Td 6h\n0 0 100\n0 children\nflags: \nEND\n");
  // Edits resolve through the built nodes as well, so a bet that exists only in the lines cannot
  // be changed yet.
  EXPECT_EQ(Run({"set_ev_boost", "r:0:c:b20", "0.5"}), "ERROR: set_ev_boost incorrect path\n");
  EXPECT_NE(Run({"show_node", "r:0:c:b10"}).find("OOP_DEC"), std::string::npos);
  ASSERT_EQ(Run({"build_tree"}), "build_tree ok!\n");
  // OOP checked, IP bet 20 and OOP raised to 40, so IP acts.
  EXPECT_NE(Run({"show_node", "r:0:c:b20:b40"}).find("IP_DEC"), std::string::npos);
}

// A built node's actions are the built tree's, whatever the lines gained or lost
// beside them since the build: a bet added before an action, or an action removed,
// moves no row, range, share or edit onto another action. The oracle is the same
// tree's answers without the edit.
TEST_F(NodePathTest, ABuiltNodesActionsStayTheBuiltTreesWhenTheLinesChange) {
  const std::vector<std::string> queries = {"show_node r:0",         "show_strategy r:0",       "show_strategy_pp r:0",
                                            "show_range OOP r:0:c",  "calc_eq_node OOP r:0:c", "calc_ev_pp OOP r:0:c",
                                            "calc_line_freq r:0:c",  "show_children r:0",      "show_probs r:0"};
  // The bet of 10 and the check: one row each for set_strategy.
  std::vector<std::string> set{"set_strategy", "r:0"};
  // Two rows of kComboCount words, the bet's first: every hand bets with 0.25 and checks with
  // 0.75.
  for (const char* weight : {"0.25", "0.75"})
    for (int h = 0; h < cards::kComboCount; ++h) set.push_back(weight);
  // Builds and solves the same tree each time and makes the edit only afterwards, so any
  // difference in the text comes from the edit. set_strategy runs after the queries because it
  // overwrites the strategy they read.
  auto solved = [&](const char* edit) {
    ClearLines();
    AddLines({"10 10", "0 0"});
    EXPECT_EQ(Run({"build_tree"}), "build_tree ok!\n");
    EXPECT_NE(Run({"go", "20", "steps", "block"}).find("go ok!"), std::string::npos);
    if (edit != nullptr) {
      EXPECT_EQ(Run(TokenizeLine(edit)), TokenizeLine(edit)[0] + " ok!\n");
    }
    std::string text;
    for (const std::string& line : queries) text += line + "\n" + Run(TokenizeLine(line));
    text += Run(set) + Run({"show_strategy", "r:0"}) + Run({"calc_ev_pp", "OOP", "r:0:c"});
    return text;
  };
  const std::string oracle = solved(nullptr);
  // If the oracle itself held errors, the comparisons below could match on equal errors.
  ASSERT_EQ(oracle.find("ERROR"), std::string::npos) << oracle;
  // Children are ordered from the largest bet down, so a bet of 40 goes ahead of the 10 and would
  // shift every row if positions came from the lines.
  EXPECT_EQ(solved("add_line 40 40"), oracle);
  // show_probs names each action by its path: the bet of 10 has none in the lines now.
  std::string removed = solved("remove_line 10");
  const std::string refused = "show_probs r:0\nERROR: show_probs incorrect path\n";
  ASSERT_NE(removed.find(refused), std::string::npos) << removed;
  removed.replace(removed.find(refused), refused.size(), "");
  std::string expected = oracle;
  // Takes the same query out of the oracle. "show_probs r:0\n" has 15 characters, so the search
  // from there finds the end of its one-line answer, and the + 1 removes that newline too.
  const size_t probs = expected.find("show_probs r:0\n");
  expected.erase(probs, expected.find('\n', probs + 15) + 1 - probs);
  EXPECT_EQ(removed, expected);
}

// A path may pass a street change without naming the card, but the lock flags
// need the card's board.
TEST_F(NodePathTest, CardlessReferencesBelowADealServeNoBoardQuery) {
  AddLines({"0 0 0 0 0 0"});
  Run({"build_tree"});
  // The third c is a check on the turn, but no turn card is named.
  EXPECT_EQ(Run({"show_node", "r:0:c:c:c"}), "ERROR: show_node incorrect path\n");
  EXPECT_EQ(Run({"show_children", "r:0:c:c:c:c"}), "ERROR: show_children incorrect path\n");
  // The turn card is given here and the river card is the one left out.
  EXPECT_EQ(Run({"show_node", "r:0:c:c:Qh:c:c:c"}), "ERROR: show_node incorrect path\n");
  // The boost is accepted without a card, as it prints nothing that depends on the board.
  EXPECT_EQ(Run({"set_ev_boost", "r:0:c:c:c", "0.5"}), "set_ev_boost ok!\n");
  EXPECT_NE(Run({"show_node", "r:0:c:c:Qh:c:c:2s"}).find("OOP_DEC"), std::string::npos);
}

TEST_F(NodePathTest, RootChildrenAndTerminalChildren) {
  AddLines({"0 10"});
  Run({"build_tree"});
  EXPECT_EQ(Run({"show_children", "r"}), "child 0:\nr:0\nOOP_DEC\n9d Td 6h\n0 0 100\n1 children\nflags: \nEND\n");
  EXPECT_EQ(Run({"show_children", "r:0:c:b10:c"}), "END\n");
  const std::vector<std::string> lines = Lines("show_children r:0:c:b10");
  // Each child takes seven lines, its "child N:" line and a block of six; two children and END
  // make 15, and the second child starts at index 7.
  ASSERT_GE(lines.size(), 15u);
  EXPECT_EQ(lines[0], "child 0:");
  EXPECT_EQ(lines[1], "r:0:c:b10:c");
  EXPECT_EQ(lines[7], "child 1:");
  EXPECT_EQ(lines[8], "r:0:c:b10:f");
}

TEST_F(NodePathTest, LabelsAndPositions) {
  AddLines({"0 10", "0 30"});
  Run({"build_tree"});
  const NodeRef ref = ParseNodePath("r:0:c");
  // Child positions go from the largest bet down to the check or call and the fold, the reverse of
  // the order in show_all_lines.
  EXPECT_EQ(ChildActionLabel(ref, 0), "b30");
  EXPECT_EQ(ChildActionLabel(ref, 1), "b10");
  EXPECT_EQ(ChildActionLabel(ref, 2), "c");
  const NodeRef fold_parent = ParseNodePath("r:0:c:b30");
  EXPECT_EQ(ChildActionLabel(fold_parent, 1), "f");
  EXPECT_EQ(ChildPosition(ref, ParseNodePath("r:0:c:b10").node), 1);
  // A node is not its own child, and an empty reference has no children; both give -1.
  EXPECT_EQ(ChildPosition(ref, ref.node), -1);
  EXPECT_EQ(ChildPosition(NodeRef{}, ref.node), -1);
  const NodeRef dealt = ParseNodePath("r:0:c:b10:c");
  // This call ends a tree that stays on the flop, so the reference has no turn card although card
  // numbers are passed in.
  EXPECT_EQ(MakeNodeRef(dealt.node, 12, 20).turn_card, -1);
  EXPECT_TRUE(IsRootPath(ParseNodePath("r")));
  EXPECT_TRUE(IsDecisionNode(ParseNodePath("r:0")));
}

TEST_F(NodePathTest, ValueRowsAndProducts) {
  PrintValueRow({0.5, 1.0 / 3, std::nan(""), -2}, "%.12g");
  EXPECT_EQ(TakeOutput(), "0.5 0.333333333333 nan -2\n");
  // Nine significant digits cannot hold the eleven digits of 1e10, so %g changes to the exponent
  // form.
  PrintValueRow({0.25, 1e10}, 7, "%.9g");
  EXPECT_EQ(TakeOutput(), "0.25 1e+10\n");
  const std::vector<double> combos(1326, -1.0 / 3);
  PrintValueRow(combos, "%.12g");
  // -0.333333333333 is 15 characters, and with the space or final newline after it each value
  // takes 16.
  EXPECT_EQ(TakeOutput().size(), 1326 * 16u);
  // The same value 5000 times would need 80000 characters, and a row that long must throw.
  const std::vector<double> too_many(5000, -1.0 / 3);
  EXPECT_THROW(PrintValueRow(too_many, "%.12g"), std::runtime_error);

  std::vector<double> values{1, 2, 3};
  MultiplyInPlace(values, {2, 0.5, -1});
  EXPECT_EQ(values, (std::vector<double>{2, 1, -3}));
}

}  // namespace
}  // namespace skarvel::frontend
