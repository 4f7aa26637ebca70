// The one game tree of the process: its nodes, linked by indices, the board's
// card tables, the root ranges, the river storage layouts and the solver state.
// Built by the tree construction; this header holds the records.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cards/board_tables.h"
#include "cards/card_mask.h"
#include "cards/deck_distribution.h"
#include "cards/root_ranges.h"
#include "engine/compression_pair.h"
#include "engine/distributed/subgame_deal.h"
#include "engine/flat_node.h"
#include "eval/float_buffer.h"
#include "storage/river16_settings.h"
#include "storage/river_layout.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

// The kind of the pass that is running.
enum PassMode : int32_t { kBestResponsePass = 0, kUpdatePass = 1, kEvPass = 2 };

// Bits of GameTree::flags.
inline constexpr uint32_t kIncompleteTree = 1;  // streets forgotten or split subgames re-solved
inline constexpr uint32_t kIsomorphismOn = 2;   // suit isomorphism in force for this tree
inline constexpr uint32_t kNewTree = 4;         // no iteration has run yet

// Turn cards that can fall after a flop: the size of the per-turn-card blocks.
inline constexpr int kTurnCards = 49;

// Iterations before strategy sums count, unless a solve's start chooses otherwise.
inline constexpr int kDefaultAveragingDelay = 60;

struct EVTarget;
struct RiverTaskPlan;

// Per split root and dealt card: both players' reach into the subgame and its
// values and best-response values of the last best-response pass.
struct SplitCardState {
  eval::FloatBuffer reach[2];        // per player
  eval::FloatBuffer values[2];       // per traverser
  eval::FloatBuffer best_values[2];  // per traverser
  uint8_t path_reach[2] = {0, 0};    // reach taken from the strategy path at forget
  uint8_t no_accumulate = 0;         // reach accumulation stopped
  uint64_t resolved_mask = 0;        // bit c: the subgame of dealt card index c was re-solved

  // Copies the six buffers, no_accumulate and resolved_mask (not path_reach).
  void CopyTo(SplitCardState& destination) const;
};

// Per player and turn card of a turn root: the time-stamp cycles and the number of
// timed turn-root passes of each river evaluation method (0 one subtree at a time,
// 1 batched), gathered while the adaptive mode times both.
struct EvalTiming {
  uint64_t cycles[2] = {0, 0};
  uint32_t calls[2] = {0, 0};
};

struct GameNode {
  NodeKind kind = kDecisionNode;
  int32_t parent = -1;
  int32_t player = 0;  // decision: the actor; terminal: the parent's player (wwosd: who folded)
  int32_t street = 1;  // 1 flop, 2 turn, 3 river; showdowns are on street 3
  double amount = 0;   // terminals: payoff magnitude (line amount plus half the pot)
  std::vector<int32_t> children;  // in action order
  GameNode* parent_node = nullptr;
  std::unique_ptr<storage::StorageInterface> regret_storage;   // decision nodes of a kept street
  std::unique_ptr<storage::StorageInterface> average_storage;  // may be null
  float ev_boost = 0;
  uint8_t allocated = 0;  // both storages are allocated
  uint8_t owns_blocks = 0;
  int32_t cost[2] = {-1, -1};  // per traverser, microseconds of the last update solve
  std::unique_ptr<std::mutex[]> turn_mutexes;       // turn roots: kTurnCards mutexes
  std::unique_ptr<SplitCardState[]> split_states;   // split roots: 1 (turn) or kTurnCards (river)
  std::unique_ptr<EvalTiming[]> eval_timing;        // turn roots: 2 x kTurnCards, by player then turn

  bool IsDecision() const { return kind == kDecisionNode; }
  int32_t ActionCount() const { return static_cast<int32_t>(children.size()); }
};

// Everything a built tree is and every pass or query reads of it: its nodes with
// their storages, its card tables, its deal, its storage settings and its solver
// state. Storages keep pointers into their tree (its registry, layouts and
// precision): a tree stays where it was made, never copied or moved, and what they
// point to is declared before the nodes, so it is destroyed after them.
struct GameTree {
  GameTree() = default;
  GameTree(const GameTree&) = delete;
  GameTree& operator=(const GameTree&) = delete;

  std::unique_ptr<cards::BoardTables> board_tables;
  std::vector<std::unique_ptr<storage::RiverLayout>> river_layouts;  // entry A: nodes with A actions
  // The deal of this tree's subgames among workers, made as it was built; its
  // storages hold the subgames it gives this process, and ask it alone.
  SubgameRegistry registry;
  // The scale of the 16-bit regrets, 2^g x 125 / max_amount, and the precision (g and
  // adaptive or not) their storages read: set_precision and enable_adaptive_precision as
  // they were when the tree's storages were last made all anew. Its iteration points to
  // storage_iteration.
  double u16_scale = 0;
  storage::SixteenBitPrecision sixteen_bit_precision;
  // The iteration the tree's 16-bit storages read (every tenth rescales their node
  // scales): the count of the pass that runs, or of a re-solve's own iterations.
  std::atomic<int> storage_iteration{0};

  std::vector<GameNode> nodes;  // the root is node 0; never grows after the build
  cards::CardMask flop_mask = 0;
  cards::CardMask board_mask = 0;
  int32_t root_turn = -1;   // turn index of the tree's turn card; -1 for a flop tree
  int32_t root_river = -1;  // river index of the tree's river card; -1 unless a river tree
  cards::RootRanges root_ranges;
  std::vector<double> input_ranges[2];  // 1326 each, ComboIndex order
  // The deck distribution in the tree's suits, as its card tables took it.
  cards::DeckWeights deck_weights{};
  double max_weight[2] = {1.0, 1.0};
  int32_t node_counts[3] = {0, 0, 0};  // by NodeKind
  int32_t traverser = 0;
  PassMode pass_mode = kUpdatePass;
  int32_t phase = 0;
  int32_t average_mode = 1;  // 0 no strategy sums, 1 polynomial weight after the delay, else weight 1
  // Iterations before strategy sums count: chosen as a fresh solve of the tree
  // begins, and as a tree file is loaded.
  int32_t averaging_delay = kDefaultAveragingDelay;
  // The schedule of the tree's solve under its compression pair: set as it is built
  // and by every compression applied to it.
  SolverSchedule schedule;
  // River nodes keep strategy sums: river strategies as they were set when the
  // tree's storages were last made all anew (a street made again later follows it).
  uint8_t river_strategy = 1;
  uint64_t storage_entries[4] = {0, 0, 0, 0};  // by street
  uint64_t storage_bytes[4] = {0, 0, 0, 0};
  double mean_children = 0;
  int32_t max_children = 0;
  double max_amount = 0;
  int32_t data_version = 11;
  int32_t compression_level = 0;
  int32_t river_mode = 0;
  uint8_t storage_allocated = 0;
  uint8_t update_sums = 1;
  EVTarget* ev_target = nullptr;
  uint32_t flags = kNewTree;
  int32_t iterations = 0;
  // The update passes and re-solves that changed this tree's regrets and sums. A
  // master and its workers count alike, so that one that updated where the other
  // failed is told apart (distributed/spot_digest.h).
  uint64_t updates = 0;
  int32_t forgotten_street = -1;
  int32_t results_iteration = -1;
  double results[4] = {0, 0, 0, 0};  // BR0, V0, BR1, V1 without the half pot
  double exploitability = 0;
  double mean_value = 0;
  // What a master and its workers compare (distributed/spot_digest.h): the tree as
  // built, taken at its install; the loaded file's content (0 for a built tree);
  // the edits (strategies, locks, ev boosts) made since.
  uint64_t shape_digest = 0;
  uint64_t origin_digest = 0;
  uint64_t edits_digest = 0;
  // River trees: the task subtrees of the update passes, planned at the first one
  // that shares the tree among threads (river_root_tasks.h).
  std::shared_ptr<RiverTaskPlan> river_task_plan;
  // River storage closes of passes that could not store what changed, counted for
  // the pass that ran them to report (traverse/river_storage_walk.h).
  std::atomic<uint64_t> failed_river_closes{0};
};

// The process's tree, or null.
extern GameTree* game_tree;

// Names of the current tree's set flags ("INCOMPLETE_TREE", "ISOMORPHISM_ON",
// "NEW_TREE" in that order, one blank apart); empty without a tree.
std::string TreeFlagsText();

// The first forgotten street of the current tree; -1 when none is or there is no tree.
int32_t ForgottenStreet();

// Terminal nodes in the subtree of node, the node itself included.
int32_t CountTerminalNodes(const GameTree& tree, int32_t node);

}  // namespace skarvel::engine
