#include "frontend/commands/command_groups.h"

#include <string>
#include <vector>

#include "engine/solver_pass.h"
#include "frontend/commands/report_end.h"
#include "frontend/node_display.h"
#include "frontend/node_path.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// show_node <path>
void ShowNode(const std::vector<std::string>& words) {
  const NodeRef ref = ParseNodePath(words[1]);
  const engine::QuerySnapshot snapshot;  // the tree's flags and lock records are the solver's to write
  PrintNode(words[1], ref);
  PrintReportEnd();
}

// The blocks of the cards that can fall at a split: ranks from the ace down to the
// low card, suits spades, hearts, diamonds, clubs, without the board's cards.
std::vector<std::string> DealtChildBlocks(const std::string& path, const NodeRef& ref) {
  std::vector<std::string> blocks;
  const bool turn = LineNodeStreet(*ref.node) == 2;
  const cards::CardMask board = NodeBoardMask(ref);
  const int low = TreeLowRank();
  for (int rank = cards::kRankCount - 1; rank >= low; --rank) {
    for (int suit = cards::kSuitCount - 1; suit >= 0; --suit) {
      const int card = cards::CardNumber(rank, suit);
      if (board & cards::CardBit(card)) continue;
      NodeRef child = ref;
      child.split = false;
      (turn ? child.turn_card : child.river_card) = card;
      blocks.push_back(FormatNodeBlock(path + ":" + cards::CardsToString(cards::CardBit(card)), child));
    }
  }
  return blocks;
}

std::vector<std::string> ActionChildBlocks(const std::string& path, const NodeRef& ref) {
  std::vector<std::string> blocks;
  int position = 0;
  for (auto it = ref.node->children.rbegin(); it != ref.node->children.rend(); ++it, ++position) {
    const LineNode& child = *it->second;
    if (GameNodeIndex(child) < 0) ThrowCommandError("incorrect path");
    const NodeRef child_ref{&child, ref.turn_card, ref.river_card, LeadsToDeal(*ref.node, child)};
    blocks.push_back(FormatNodeBlock(path + ":" + ChildActionLabel(ref, position), child_ref));
  }
  return blocks;
}

// show_children <path>: every block is formed before any is printed.
void ShowChildren(const std::vector<std::string>& words) {
  const NodeRef ref = ParseNodePath(words[1]);
  const engine::QuerySnapshot snapshot;  // every block of one moment of the solve
  std::vector<std::string> blocks;
  if (ref.node == nullptr)
    blocks.push_back(FormatNodeBlock("r:0", ParseNodePath("r:0")));
  else if (ref.split)
    blocks = DealtChildBlocks(words[1], ref);
  else
    blocks = ActionChildBlocks(words[1], ref);
  for (size_t i = 0; i < blocks.size(); ++i) {
    PrintOut("child %zu:\n", i);
    AppendOutput(blocks[i]);
  }
  PrintReportEnd();
}

void ShowAllLines(const std::vector<std::string>&) {
  RequireTree();
  const NodeRef root = ParseNodePath("r:0");
  PrintOut("r\nr:0\n");
  PrintLinePaths("r:0", root);
  PrintReportEnd();
}

constexpr CommandRow kRows[] = {
    {"show_node", ShowNode, 2},
    {"show_children", ShowChildren, 2},
    {"show_all_lines", ShowAllLines, 1},
};

}  // namespace

std::span<const CommandRow> NodeDisplayCommands() { return kRows; }

}  // namespace skarvel::frontend
