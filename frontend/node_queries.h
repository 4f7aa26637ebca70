// What the node reports and edits share: the resolution of their paths, the
// conversion between HandOrder rows and ComboIndex values, the engine's refusals
// as error lines, a player's range as it arrives at a node, and the hand ranking
// of the per-hand listings.
#pragma once

#include <string>
#include <vector>

#include "engine/query/query_support.h"
#include "frontend/node_path.h"

namespace skarvel::frontend {

// Fails with the error line of a refusal: "missing/incorrect tree", "incorrect
// path", "out of memory" or "incomplete tree".
void CheckQuery(engine::QueryStatus status);

// Resolves a path whose ROOT stands for the first decision ("r" read as "r:0").
// Refuses with "incorrect path" a path that goes on past a street change without
// naming the card (the cards a reference lacks are only those of the street its
// node opens).
NodeRef ResolveNodeQueryPath(const std::string& path);
// The same check for a resolved reference.
void RequireNamedCards(const NodeRef& ref);
// A decision node's reference (common start of the strategy reports and edits).
NodeRef ResolveDecisionPath(const std::string& path);

// The turn and river cards of a reference as its node's street needs them.
int32_t TurnCardFor(const LineNode& node, const NodeRef& ref);
int32_t RiverCardFor(const LineNode& node, const NodeRef& ref);

// A row by HandOrder from values by ComboIndex, and back.
std::vector<double> ToHandOrder(const std::vector<double>& by_combo);
std::vector<double> ToComboOrder(const std::vector<double>& by_hand);

// The strategy of a decision node's action (ComboIndex order).
std::vector<double> NodeStrategy(const NodeRef& ref, int action);

// The player's tree range times the probability that the player's own strategy
// follows the path to the node, each weight at most 1 (ComboIndex order), every
// strategy read in one snapshot. An empty path, or one that resolves to ROOT,
// gives the tree range.
std::vector<double> RangeAtNode(int player, const std::string& path);
std::vector<double> RangeAtNode(int player, const NodeRef& ref);

// The part of the player's range (as RangeAtNode weighs it) that reaches the node:
// both sums run over the combinations off the node's board.
double RangeFraction(int player, const std::string& path);

// HandOrder positions of the player's hands at the node's board, strongest first
// (their showdown result against every combination, equal keys in HandOrder);
// hands outside the player's tree range or touching the board are left out.
std::vector<int> SortHandsForReport(const NodeRef& ref, int player);

}  // namespace skarvel::frontend
