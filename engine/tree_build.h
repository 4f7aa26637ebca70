// Building the game tree from the front end's flattened lines, the board and the
// ranges, and installing it as the process's one tree.
//
// A build is prepared apart from the current tree and installed only once it has
// fully succeeded, so a refused build leaves the current tree and its schedule
// untouched. Each tree keeps the deal of its subgames it was built with.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "cards/deck_distribution.h"
#include "engine/compression_pair.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/flat_node.h"
#include "engine/game_tree.h"

namespace skarvel::engine {

struct TreeBuildInput {
  int32_t average_mode = 1;
  std::span<const FlatNode> records;  // depth-first, every parent before its children
  std::array<int32_t, 3> flop_cards{};  // increasing card numbers
  int32_t turn_card = -1;               // counts only for a root on the turn or river
  int32_t river_card = -1;              // counts only for a root on the river
  const double* ranges[2] = {nullptr, nullptr};  // OOP, IP: 1326 weights by ComboIndex
  bool isomorphism = false;
};

// A built tree that is not yet the process's tree: dealt, with its card tables,
// deck weights and schedule, all its own.
struct PreparedTree {
  std::unique_ptr<GameTree> tree;
};

// Builds a tree without touching the current one. Throws TreeBuildError for
// records that are not a flattened line tree, terminal amounts that are all 0 or
// not finite, or a registry beyond its limits, and cards::BoardSetupError for a
// board, ranges or deck distribution the card tables refuse.
PreparedTree PrepareGameTree(const TreeBuildInput& input);

// Frees the current tree and makes the prepared one the process's tree; the
// progress history starts empty. Throws, leaving the current tree and the prepared
// one, when the prepared tree's digest cannot be taken, and std::logic_error while a
// solve runs.
void InstallGameTree(PreparedTree&& prepared);

// Takes the current tree out of the process, which then has none, to be made its
// tree again by ReinstateGameTree; null without a tree. The progress history goes.
// Throws std::logic_error while a solve runs.
std::unique_ptr<GameTree> DetachGameTree();
// Frees the current tree and makes a tree DetachGameTree took the process's tree
// again. Throws std::logic_error while a solve runs, and `tree` keeps its tree.
void ReinstateGameTree(std::unique_ptr<GameTree>&& tree);

// PrepareGameTree and InstallGameTree in one.
void CreateGameTree(const TreeBuildInput& input);

// Destroys the current tree with its nodes and storages; nothing without a tree.
// Throws std::logic_error while a solve runs (on that tree).
void FreeGameTree();

// The steps of PrepareGameTree, for a tree object of one's own.
// Copies the records into nodes with their links and per-node blocks, and the
// node statistics (counts by kind, largest and mean child count, largest amount).
void BuildTreeNodes(GameTree& tree, std::span<const FlatNode> records);
// The river layouts over the tree's board tables: entry n (0 .. max_children) for
// n actions, built for the action counts of river decisions, empty otherwise.
void BuildRiverLayouts(GameTree& tree);
// The tree takes the precision settings for its 16-bit regrets (set_precision,
// enable_adaptive_precision), and its scale 2^precision_setting x 125 / the largest
// terminal amount; called as its storages are made all anew.
void TakeSixteenBitPrecision(GameTree& tree);

}  // namespace skarvel::engine
