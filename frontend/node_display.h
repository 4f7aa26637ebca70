// Printing nodes of the built tree: the node block of show_node and show_children,
// the line paths of show_all_lines, and the helpers other reports share (the board
// line, the pot line, the flags line, a row of per-combination values).
#pragma once

#include <string>
#include <vector>

#include "frontend/node_path.h"

namespace skarvel::frontend {

// The node block: the path text, the type word, the board line, the pot line, the
// child count ("%d children": 49 for a split to the turn, 48 for one to the river,
// 1 for ROOT) and the flags line. Formed whole before anything is printed: throws
// "incorrect path" when the flags need a board the reference does not deal.
std::string FormatNodeBlock(const std::string& path, const NodeRef& ref);
void PrintNode(const std::string& path, const NodeRef& ref);

// "<flop>[ <turn>][ <river>]\n" of the tree's board and the reference's cards.
void PrintBoard(const NodeRef& ref);
// "<OOP committed> <IP committed> <pot>\n" ("%g"); 0 and 0 for ROOT.
void PrintNodePot(const NodeRef& ref);
// "flags: ..." with the tree's flags for ROOT, nothing after "flags:" for a split,
// else the node's lock words on the reference's board.
void PrintNodeFlags(const NodeRef& ref);

// Every path below the node, children in increasing amount order, one a line,
// each after `prefix` and ':'.
void PrintLinePaths(const std::string& prefix, const NodeRef& ref);

// The values formatted with `format` ("%.12g" or "%.9g"), one blank apart, as one
// line. A row beyond 64 KiB fails with "buffer too small".
void PrintValueRow(const std::vector<double>& values, const char* format);
void PrintValueRow(const std::vector<double>& values, int unused, const char* format);

// values[i] *= factors[i] over the common length.
void MultiplyInPlace(std::vector<double>& values, const std::vector<double>& factors);

}  // namespace skarvel::frontend
