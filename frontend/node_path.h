// Node paths: the text that names one node of the built tree, such as
// r:0:c:c:Qh:b30, resolved over the line tree into a NodeRef (line node, dealt
// turn and river cards, split flag), and the node type words. The NodeRef's line
// node is one of the built tree's lines (BuiltTreeLines): its children are the
// built tree's actions, whatever the line tree gained or lost since the build.
//
// A path names actions from the first decision ("r:0"): "f" the fold, "c" the
// check or call, "b<amount>" the child of that amount, and a card right after the
// call that opens its street. A path may cross a street change without naming the
// card.
#pragma once

#include <cstdint>
#include <string>

#include "cards/card_mask.h"
#include "frontend/line_tree.h"

namespace skarvel::frontend {

struct NodeRef {
  const LineNode* node = nullptr;  // none: the ROOT pseudo-node above the first decision
  int32_t turn_card = -1;          // card number of the dealt turn, or -1
  int32_t river_card = -1;         // card number of the dealt river, or -1
  bool split = false;              // the path ends on the call that closed the flop or the turn
};

// Resolves a path over the line tree: requires a tree ("missing/incorrect tree");
// "incorrect path" for any violation of the path rules, for a river card equal to
// the turn, for a path through a line node the lines gained after the last build
// (the built tree has no node for it) and for one they lost since; "Invalid value"
// for a "b" without a number; the card parser's error for a card part that is no
// card text. The reference's node is the node of the built tree's lines.
NodeRef ParseNodePath(const std::string& path);
// The same path's node of the line tree itself (null for "r"), for an edit of the lines.
LineNode* LineTreeNodeOfPath(const std::string& path);

// The game node of a line node: its index from the last build, or -1 for a node
// the lines gained since.
int32_t GameNodeIndex(const LineNode& node);

// The reference with the split flag cleared and only the cards of the streets the
// node has reached (all cards kept without a node).
NodeRef MakeNodeRef(const LineNode* node, int32_t turn_card, int32_t river_card);

// "ROOT", "SPLIT_NODE", "IP_DEC", "OOP_DEC" or "END_NODE".
const char* NodeTypeName(const NodeRef& ref);
bool IsDecisionNode(const NodeRef& ref);
bool IsRootPath(const NodeRef& ref);

// The label of an action to `amount` at a node that stands at `node_amount`:
// "b<amount>" above it, "c" for the check or call, "f" for the fold.
std::string ActionLabel(double node_amount, double amount);
// The label of the node's i-th child in decreasing amount order.
std::string ChildActionLabel(const NodeRef& ref, int i);
// Position of child among the node's children in decreasing amount order; -1 when
// it is none of them.
int32_t ChildPosition(const NodeRef& ref, const LineNode* child);

// The flop of the built tree plus the reference's dealt cards.
cards::CardMask NodeBoardMask(const NodeRef& ref);

}  // namespace skarvel::frontend
