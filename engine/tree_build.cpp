#include "engine/tree_build.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cards/tree_board.h"
#include "engine/distributed/spot_digest.h"
#include "engine/settings.h"
#include "engine/solver_stats.h"
#include "engine/tree_build_error.h"
#include "eval/float_buffer.h"
#include "storage/river16_settings.h"
#include "storage/river_layout.h"

namespace skarvel::engine {

namespace {

[[noreturn]] void ThrowInvalidLine() { throw TreeBuildError("invalid line"); }

// The records must be a depth-first flattening: the root a decision, every other
// record's parent a decision on the path from the root to the record before it,
// decision streets 1..3 and never below the parent's, players 0 or 1, finite
// amounts, and every decision with at least one child.
void CheckRecords(std::span<const FlatNode> records) {
  if (records.empty() || records[0].kind != kDecisionNode || records[0].parent != -1) ThrowInvalidLine();
  std::vector<int32_t> path;  // the open decisions of the depth-first walk
  std::vector<uint8_t> has_child(records.size(), 0);
  for (size_t i = 0; i < records.size(); ++i) {
    const FlatNode& record = records[i];
    if (record.kind < kDecisionNode || record.kind > kFoldNode) ThrowInvalidLine();
    if (i > 0) {
      while (!path.empty() && path.back() != record.parent) path.pop_back();
      if (path.empty()) ThrowInvalidLine();
      has_child[record.parent] = 1;
    }
    if (record.kind == kDecisionNode) {
      if (record.street < 1 || record.street > 3 || (record.player != 0 && record.player != 1)) ThrowInvalidLine();
      if (i > 0 && record.street < records[record.parent].street) ThrowInvalidLine();
      path.push_back(static_cast<int32_t>(i));
    } else if (!std::isfinite(record.amount)) {
      ThrowInvalidLine();
    }
  }
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].kind == kDecisionNode && !has_child[i]) ThrowInvalidLine();
}

bool IsTurnRoot(const GameTree& tree, const GameNode& node) {
  return node.street == 2 && (node.parent < 0 || tree.nodes[node.parent].street == 1);
}

bool IsRiverRootNode(const GameTree& tree, const GameNode& node) {
  return node.IsDecision() && node.street == 3 && (node.parent < 0 || tree.nodes[node.parent].street <= 2);
}

// The storages read the engine's settings; a tree's storages read its own iteration.
void BindStorageSettings() {
  storage::BindRiver16Settings({nullptr, &adaptive_precision, &precision_setting, &prefetch_mode, &numa_mode});
}

// Sets up the board, card tables and root ranges; returns the deck weights in the
// tree's suits. The set-up works in the cards layer's scratch copy, which is put
// back as it was: nothing but the tree keeps them.
cards::DeckWeights SetupBoard(GameTree& tree, const TreeBuildInput& input) {
  cards::CardMask flop = 0;
  for (int32_t card : input.flop_cards) {
    if (card < 0 || card >= cards::kCardCount) throw TreeBuildError("invalid board");
    flop |= cards::CardBit(card);
  }
  const cards::DeckWeights current_weights = cards::canonical_deck_weights;
  cards::TreeBoard board;
  try {
    board = cards::SetupBoardAndRanges(flop, input.turn_card, input.river_card, tree.nodes[0].street,
                                       input.ranges[0], input.ranges[1], input.isomorphism);
  } catch (...) {
    cards::canonical_deck_weights = current_weights;
    throw;
  }
  const cards::DeckWeights tree_weights = cards::canonical_deck_weights;
  cards::canonical_deck_weights = current_weights;

  tree.flop_mask = board.flop;
  tree.board_mask = board.board;
  if (board.isomorphism_on) tree.flags |= kIsomorphismOn;
  tree.board_tables = std::make_unique<cards::BoardTables>(std::move(board.tables));
  tree.root_turn = board.root_turn;
  tree.root_river = board.root_river;
  tree.root_ranges = std::move(board.root_ranges);
  for (int p = 0; p < 2; ++p) {
    tree.input_ranges[p].assign(input.ranges[p], input.ranges[p] + cards::kComboCount);
    tree.max_weight[p] = board.max_weight[p];
  }
  return tree_weights;
}

// The one rule for a tree's end: never under a solve that runs on it. The front end
// refuses every such line before it gets here; this is the last guard, and it holds
// before anything is taken or freed.
void RefuseTreeChangeWhileSolving(const char* change) {
  if (SolverIsRunning()) throw std::logic_error(std::string("the tree of a running solve can't be ") + change);
}

}  // namespace

void BuildTreeNodes(GameTree& tree, std::span<const FlatNode> records) {
  CheckRecords(records);
  tree.nodes.clear();
  tree.nodes.reserve(records.size());
  for (int i = 0; i < 3; ++i) tree.node_counts[i] = 0;
  for (const FlatNode& record : records) {
    GameNode& node = tree.nodes.emplace_back();
    node.kind = static_cast<NodeKind>(record.kind);
    node.parent = record.parent;
    node.player = record.player;
    node.street = record.street;
    node.amount = record.amount;
    if (node.kind != kDecisionNode) {
      const FlatNode& parent = records[record.parent];
      node.player = parent.player;
      node.street = node.kind == kFoldNode ? parent.street : 3;
    }
    ++tree.node_counts[node.kind];
  }

  tree.max_amount = 0;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    GameNode& node = tree.nodes[i];
    if (node.parent >= 0) {
      tree.nodes[node.parent].children.push_back(static_cast<int32_t>(i));
      node.parent_node = &tree.nodes[node.parent];
    }
    if (!node.IsDecision()) tree.max_amount = std::max(tree.max_amount, std::fabs(node.amount));
  }

  tree.max_children = 0;
  int64_t child_sum = 0;
  int64_t parents = 0;
  for (GameNode& node : tree.nodes) {
    if (IsTurnRoot(tree, node)) {
      node.turn_mutexes = std::make_unique<std::mutex[]>(kTurnCards);
      node.eval_timing = std::make_unique<EvalTiming[]>(2 * kTurnCards);
      if (node.IsDecision()) node.split_states = std::make_unique<SplitCardState[]>(1);
    } else if (IsRiverRootNode(tree, node)) {
      node.split_states = std::make_unique<SplitCardState[]>(kTurnCards);
    }
    node.owns_blocks = 1;
    const int32_t children = node.ActionCount();
    if (children > 0) {
      tree.max_children = std::max(tree.max_children, children);
      child_sum += children;
      ++parents;
    }
  }
  tree.mean_children = parents > 0 ? static_cast<double>(child_sum) / static_cast<double>(parents) : 0.0;
}

void BuildRiverLayouts(GameTree& tree) {
  // Only river storages read a layout: build those of the river decisions' action
  // counts and leave the others empty.
  std::vector<uint8_t> used(tree.max_children + 1, 0);
  for (const GameNode& node : tree.nodes)
    if (node.IsDecision() && node.street == 3) used[node.ActionCount()] = 1;

  tree.river_layouts.clear();
  tree.river_layouts.resize(tree.max_children + 1);
  for (int32_t actions = 1; actions <= tree.max_children; ++actions) {
    if (!used[actions]) continue;
    try {
      tree.river_layouts[actions] = std::make_unique<storage::RiverLayout>(
          storage::BuildRiverLayout(actions, tree.board_tables->river_hand_counts));
    } catch (const std::length_error&) {
      throw TreeBuildError("too many actions at a river node");
    }
  }
}

void TakeSixteenBitPrecision(GameTree& tree) {
  tree.sixteen_bit_precision = {adaptive_precision.load(std::memory_order_relaxed),
                                precision_setting.load(std::memory_order_relaxed), &tree.storage_iteration};
  tree.u16_scale = std::exp2(tree.sixteen_bit_precision.exponent) * 125.0 / tree.max_amount;
}

PreparedTree PrepareGameTree(const TreeBuildInput& input) {
  BindStorageSettings();
  auto tree = std::make_unique<GameTree>();
  tree->average_mode = input.average_mode;
  BuildTreeNodes(*tree, input.records);
  // Payoffs are scaled by the largest amount; a tree without one pays nothing.
  if (!(tree->max_amount > 0)) throw TreeBuildError("terminal amounts are all 0");

  PreparedTree prepared;
  tree->deck_weights = SetupBoard(*tree, input);
  BuildRiverLayouts(*tree);
  TakeSixteenBitPrecision(*tree);
  const int32_t root_street = tree->nodes[0].street;
  tree->schedule = ScheduleFor(root_street, CompressionPair{});
  // Dealt before any storage is made: the storages hold what this deal gives.
  tree->registry = DealSubgames(*tree);
  prepared.tree = std::move(tree);
  return prepared;
}

void InstallGameTree(PreparedTree&& prepared) {
  // Everything that can fail comes before the current tree goes, and before the
  // prepared one is taken.
  RefuseTreeChangeWhileSolving("replaced");
  prepared.tree->shape_digest = TreeShapeDigest(*prepared.tree);
  FreeGameTree();
  game_tree = prepared.tree.release();
  ClearStatsHistory();
}

std::unique_ptr<GameTree> DetachGameTree() {
  RefuseTreeChangeWhileSolving("set aside");
  ClearStatsHistory();
  return std::unique_ptr<GameTree>(std::exchange(game_tree, nullptr));
}

void ReinstateGameTree(std::unique_ptr<GameTree>&& tree) {
  RefuseTreeChangeWhileSolving("replaced");
  FreeGameTree();
  game_tree = tree.release();
  ClearStatsHistory();
}

void CreateGameTree(const TreeBuildInput& input) { InstallGameTree(PrepareGameTree(input)); }

void FreeGameTree() {
  if (game_tree == nullptr) return;
  RefuseTreeChangeWhileSolving("freed");
  delete game_tree;
  game_tree = nullptr;
  eval::ReleaseThreadPools();
}

}  // namespace skarvel::engine
