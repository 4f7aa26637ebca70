// The schematic betting tree: lines of amounts merged into one tree of LineNodes,
// its editing (add_line, force_line, remove_line, clear_lines), the effective stack,
// and its flattening into the records the engine builds the game tree from.
//
// Amounts are a player's total commitment beyond the starting pot, whole numbers
// held in doubles; the fold is the key -1. A node's children are visited in
// decreasing amount order: bets and raises from the largest, then the check or
// call, then the fold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/flat_node.h"
#include "storage/io/line_node.h"

namespace skarvel::frontend {

using storage::LineNode;

// The root of the line tree; alive for the process.
LineNode& SchematicTree();
// Makes `root` the line tree (load_tree, show_metadata) and frees the old one.
void ReplaceSchematicTree(std::unique_ptr<LineNode> root);
// Makes `root` the line tree and hands the old one back.
std::unique_ptr<LineNode> ExchangeSchematicTree(std::unique_ptr<LineNode> root);
// Replaces the line tree by a new empty root.
void ClearLines();

// A copy of the node's subtree (parent links within the copy, game-node indices
// kept): a build keeps one as the lines of its tree (tree_state.h).
std::unique_ptr<LineNode> CopyLineTree(const LineNode& node);


// Most amounts one line may hold: its nodes and their answers then stay within the
// depth a tree file can hold, and no walk over the tree recurses deeper than that.
inline constexpr std::size_t kMaxLineAmounts = storage::kMaxLineDepth - 1;

// Merges the line of words[1..] into the tree; with force, every node along the
// line keeps only the child of the line. An amount below the previous one, or one
// that is not a finite number within int32, is the bad-arguments error, as is a line
// of more than kMaxLineAmounts amounts; a word without a number throws
// std::invalid_argument. Every amount is read first: a refused line changes nothing.
void AddLineImpl(const std::vector<std::string>& words, bool force);

// Removes the node that the line of words[1..] reaches, with its subtree; nothing
// when the line leaves the tree. A 0 after a positive amount names the fold. Words
// are read as the walk reaches them: those after the line has left the tree are
// not read, and a bad word is refused before anything is removed.
void RemoveLine(const std::vector<std::string>& words);

// The largest of `start` and every amount in the node's subtree.
double MaxLineAmount(const LineNode& node, double start);

// The node's absolute street (street of the tree's first street + offset).
int LineNodeStreet(const LineNode& node);

// Whether the action from `node` to its child `child` closes a street that a card
// follows: the closing call or check of the flop or the turn. The river's closing
// call or check leads to the showdown, with no card to deal.
bool LeadsToDeal(const LineNode& node, const LineNode& child);

// Appends the records of the node's subtree (parent record `parent`, the node's key
// `key`: -1 for a fold) for a tree that starts on start_street with this pot, and
// sets every node's game-node index to its record's index.
void FlattenLineTree(std::vector<engine::FlatNode>& records, LineNode& node, int parent, double key,
                     int start_street, double pot);
// Gives every node of `to` the game-node index of its twin in `from`, a tree of the
// same shape (a copy of it, flattened).
void CopyNodeIndices(const LineNode& from, LineNode& to) noexcept;

// Prints the subtree as indented action lines ("%s%d,%d: %s %.1f\n").
void PrintLines(const LineNode& node, const std::string& indent, double key);

}  // namespace skarvel::frontend
