/*
 * Drops the later streets of a solved tree and brings them back, whole or one subgame at a time.
 * Forgetting leaves each split entry with the reach a later re-solve starts from; a query
 * re-solves the subgame around its node, and a rebuild creates the storages still lacking. They
 * share the tree's forgotten_street, -1 or the first dropped street, and each takes solver_mutex
 * before it changes a storage.
 */
#include "engine/forgotten_streets.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "engine/distributed/subgame_payloads.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/node_storage.h"
#include "engine/solver_pass.h"
#include "engine/split_subgames.h"
#include "engine/storage_alloc.h"
#include "engine/subgame_resolve.h"

namespace skarvel::engine {

namespace {

// A player's path reach is kept only above this share of the largest one: with a largest sum of 50
// the threshold is 0.5, and a sum of exactly 0.5 is not kept.
constexpr double kPathReachShare = 0.01;

void ClearResolvedMarks(GameNode& node) {
  if (!node.split_states) return;
  // A river root has one entry per turn card, a turn root a single one; the loop must not run past
  // that.
  const int entries = node.street == kRiverStreet ? kTurnCards : 1;
  for (int i = 0; i < entries; ++i) node.split_states[i].resolved_mask = 0;
}

void ClearResolvedMarksFrom(GameTree& tree, int street) {
  for (GameNode& node : tree.nodes)
    if (node.street >= street) ClearResolvedMarks(node);
}

void ClearResolvedMarksBelow(GameTree& tree, int32_t index) {
  std::vector<int32_t> pending{index};
  while (!pending.empty()) {
    GameNode& node = tree.nodes[pending.back()];
    pending.pop_back();
    ClearResolvedMarks(node);
    pending.insert(pending.end(), node.children.begin(), node.children.end());
  }
}

}  // namespace

const char* StreetWord(int street) { return street == kTurnStreet ? "turns" : "rivers"; }

void RequireSplitStreet(const GameTree& tree, int street) {
  // A tree without nodes counts as a river tree, so both streets are refused. A turn tree (2)
  // passes for rivers, as 2 < 3, but not for turns.
  const int root_street = tree.nodes.empty() ? kRiverStreet : tree.nodes[0].street;
  if (root_street < street) return;
  const char* root_word = root_street == kRiverStreet ? "river" : "turn";
  throw ResolveRefusal(std::string("no ") + (street == kTurnStreet ? "turn" : "river") +
                       " subgames: the tree starts on the " + root_word);
}

void ForgetStreets(int street) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return;
  RequireSplitStreet(*tree, street);
  // Only an earlier street can still be forgotten: after the rivers (3) the turns (2) may go, but
  // after the turns both are refused.
  if (tree->forgotten_street >= 0 && street >= tree->forgotten_street)
    throw ResolveRefusal(std::string(StreetWord(tree->forgotten_street)) + " already forgotten");
  ForgetStreet(*tree, street);
}

void ForgetStreet(GameTree& tree, int street) {
  std::lock_guard lock(solver_mutex);
  // Has to precede the drop: the results need the storages reset below, and a failure here leaves
  // them in place.
  if (!UpdateResultsLocked(tree)) throw std::bad_alloc();
  for (GameNode& node : tree.nodes) {
    if (node.street < street) continue;
    node.regret_storage.reset();
    node.average_storage.reset();
    node.allocated = 0;
  }
  // The river rows are many blocks of the C heap: give their pages back, which is
  // what forgetting is for.
  malloc_trim(0);

  // Gathered after the drop, so these reaches can draw only on the storages of the streets that
  // stay.
  std::vector<SplitSubgame> subgames = CollectSplitSubgames(tree, street, true);
  double largest = 0;
  for (const SplitSubgame& subgame : subgames)
    largest = std::max({largest, ReachSum(subgame.reach[0]), ReachSum(subgame.reach[1])});
  const double threshold = kPathReachShare * largest;
  for (SplitSubgame& subgame : subgames) {
    SplitCardState& entry = SplitEntry(*subgame.root, subgame.turn);
    for (int p = 0; p < 2; ++p) {
      // The comparison is strict, so when all reaches sum to zero none is taken and each entry
      // keeps what it accumulated.
      entry.path_reach[p] = ReachSum(subgame.reach[p]) > threshold;
      if (entry.path_reach[p]) entry.reach[p] = std::move(subgame.reach[p]);
      NormaliseSplitReach(entry.reach[p]);
    }
    entry.no_accumulate = 1;
  }
  ClearResolvedMarksFrom(tree, street);
  // For a new tree with isomorphism on, flags 6 become 3: the incomplete bit is set, the new bit
  // cleared.
  tree.flags = (tree.flags | kIncompleteTree) & ~kNewTree;
  tree.forgotten_street = street;
}

void RebuildStorage(GameTree& tree) {
  const int forgotten = tree.forgotten_street;
  if (forgotten < 0) return;
  std::lock_guard lock(solver_mutex);
  // The storage counters still count these storages from their first creation.
  uint64_t created[4] = {0, 0, 0, 0};
  NodeStorageContext context = TreeStorageContext(tree);
  context.storage_entries = created;
  for (GameNode& node : tree.nodes) {
    // A storage that is already allocated was made by a query's re-solve; creating it again would
    // lose that solution.
    if (node.street < forgotten || !node.IsDecision() || node.allocated) continue;
    const size_t actions = node.children.size();
    const storage::RiverLayout* layout = actions < tree.river_layouts.size() ? tree.river_layouts[actions].get() : nullptr;
    if (!CreateNodeStorage(node, layout, context)) throw ResolveRefusal("storage not available");
  }

  tree.storage_allocated = 0;
  // The forgotten state is ended only once this succeeds, so after a failed allocation the tree
  // still counts as incomplete.
  if (!EnsureStorageAllocated(tree)) throw std::bad_alloc();
  tree.flags &= ~kIncompleteTree;
  tree.forgotten_street = -1;
  tree.results_iteration = -1;
}

void RebuildStorage() {
  if (game_tree != nullptr) RebuildStorage(*game_tree);
}

double ResolveForgottenAncestor(GameTree& tree, int32_t node, int turn_index, int river_index, bool force) {
  const int forgotten = tree.forgotten_street;
  if (forgotten < 0 || node < 0 || node >= static_cast<int32_t>(tree.nodes.size())) return 0;
  const int street = tree.nodes[node].street;
  if (street < forgotten) return 0;
  const cards::BoardTables& tables = *tree.board_tables;
  if (turn_index < 0 || turn_index >= static_cast<int>(tables.turns.size())) return 0;
  if (street == kRiverStreet &&
      (river_index < 0 || river_index >= static_cast<int>(tables.turns[turn_index].rivers.size())))
    return 0;

  int32_t root = node;
  // Climbs until the parent lies on a kept street. With the turns forgotten a river node ends at
  // its turn root; with only the rivers forgotten, at its river root.
  while (tree.nodes[root].parent >= 0 && tree.nodes[tree.nodes[root].parent].street >= forgotten)
    root = tree.nodes[root].parent;
  if (!tree.nodes[root].split_states) return 0;  // a terminal: nothing to solve
  // A subgame solved on workers has no storage here to be re-solved in.
  if (!IsLocalSubgame(tree, root, turn_index))
    throw RemoteSolveError("re-solving a forgotten subgame not available with workers");

  std::lock_guard lock(solver_mutex);
  // Storages made anew hold no solution for any dealt card.
  if (force) ClearResolvedMarksBelow(tree, root);
  if (!AllocateNodeStorage(tree, root, force)) throw std::bad_alloc();
  return SolveSubgameLocked(tree, root, turn_index, river_index, force).exploitability;
}

}  // namespace skarvel::engine
