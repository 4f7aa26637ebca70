#include "engine/split_resolve.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/distributed/subgame_registry.h"
#include "engine/forgotten_streets.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/solver_pass.h"
#include "engine/split_subgames.h"
#include "engine/storage_alloc.h"
#include "engine/subgame_resolve.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/pass_runner.h"
#include "engine/traverse/river_walks.h"
#include "engine/traverse/subgame_scheduler.h"

namespace skarvel::engine {

namespace {

using eval::FloatBuffer;

// One traversal of a task: a split root on a board with both players' fixed
// reach over that board's hand list.
struct Unit {
  GameNode* root = nullptr;
  int32_t turn = -1;
  int32_t river = -1;
  FloatBuffer reach[2];
};

// Units one thread runs, under the mutex of their turn card when the tree has one
// for them: storages of one turn card's river subtree take one thread at a time.
// On a flop tree the river roots of a turn root and turn card are evaluated
// together, as the solver's turn-root pass does.
struct Task {
  std::mutex* turn_lock = nullptr;
  GameNode* turn_root = nullptr;  // river roots under this turn root, in one batch
  int32_t turn = -1;
  std::vector<Unit> units;
};

int32_t IndexOf(const GameTree& tree, const GameNode& node) { return static_cast<int32_t>(&node - tree.nodes.data()); }

// The turn root above a river root of a flop tree.
GameNode& TurnRootAbove(GameNode& node) {
  GameNode* turn_root = &node;
  while (turn_root->parent_node && !(turn_root->street == kTurnStreet && turn_root->parent_node->street < kTurnStreet))
    turn_root = turn_root->parent_node;
  return *turn_root;
}

Unit MakeUnit(const GameTree& tree, const SplitCardState& entry, GameNode& root, int32_t turn, int32_t river) {
  Unit unit;
  unit.root = &root;
  unit.turn = turn;
  unit.river = river;
  for (int p = 0; p < 2; ++p) {
    if (river < 0 && root.street == kRiverStreet) {
      // All rivers of the turn card together: over the turn's hand list, as stored.
      unit.reach[p].CopyFrom(entry.reach[p]);
      if (!unit.reach[p].HasData())
        unit.reach[p].count = static_cast<int32_t>(tree.board_tables->turns[turn].hands.size());
    } else {
      SubgameReach(tree, root, turn, river, entry.reach[p], unit.reach[p]);
    }
  }
  return unit;
}

// Flop trees: per turn root and turn card one task over its river roots, with
// their reach over the turn's hands. Turn trees split at every river card: one
// task per river subgame, as the solver runs them. Only subgames solved in this
// process: none on a master with workers, a worker's own on a worker.
std::vector<Task> RiverTasks(GameTree& tree, std::vector<SplitSubgame>& subgames) {
  std::vector<Task> tasks;
  const bool flop_tree = tree.nodes[0].street == 1;
  const GameNode* last_turn_root = nullptr;
  int32_t last_turn = -1;
  for (SplitSubgame& subgame : subgames) {
    GameNode& root = *subgame.root;
    if (!IsLocalSubgame(tree, IndexOf(tree, root), subgame.turn)) continue;
    const SplitCardState& entry = SplitEntry(root, subgame.turn);
    if (!flop_tree) {
      const int32_t rivers = static_cast<int32_t>(tree.board_tables->turns[subgame.turn].rivers.size());
      for (int32_t r = 0; r < rivers; ++r) tasks.emplace_back().units.push_back(MakeUnit(tree, entry, root, subgame.turn, r));
      continue;
    }
    GameNode& turn_root = TurnRootAbove(root);
    if (&turn_root != last_turn_root || subgame.turn != last_turn) {
      Task& task = tasks.emplace_back();
      task.turn_root = &turn_root;
      task.turn = subgame.turn;
      if (turn_root.turn_mutexes) task.turn_lock = &turn_root.turn_mutexes[subgame.turn];
      last_turn_root = &turn_root;
      last_turn = subgame.turn;
    }
    tasks.back().units.push_back(MakeUnit(tree, entry, root, subgame.turn, -1));
  }
  return tasks;
}

// One task per turn root and turn card, run as the solver runs a turn subgame;
// only those solved in this process.
std::vector<Task> TurnTasks(GameTree& tree, std::vector<SplitSubgame>& subgames) {
  std::vector<Task> tasks;
  const int32_t turns = static_cast<int32_t>(tree.board_tables->turns.size());
  for (SplitSubgame& subgame : subgames) {
    GameNode& root = *subgame.root;
    const SplitCardState& entry = SplitEntry(root, -1);
    for (int32_t t = 0; t < turns; ++t) {
      if (!IsLocalSubgame(tree, IndexOf(tree, root), t)) continue;
      Task& task = tasks.emplace_back();
      if (root.turn_mutexes) task.turn_lock = &root.turn_mutexes[t];
      task.units.push_back(MakeUnit(tree, entry, root, t, -1));
    }
  }
  return tasks;
}

void RunTask(GameTree& tree, const Task& task) {
  std::unique_lock<std::mutex> lock;
  if (task.turn_lock) lock = std::unique_lock(*task.turn_lock);
  const int opponent = 1 - tree.traverser;
  if (task.turn_root) {
    TurnBatch& batch = ThreadTurnBatch();
    batch.Clear();
    for (const Unit& unit : task.units) {
      batch.nodes.push_back(unit.root);
      batch.reaches.emplace_back().CopyFrom(unit.reach[opponent]);
      batch.values.emplace_back();
    }
    TraversalContext context(&tree, task.turn_root, task.turn, -1);
    TraverseRiverRoots(context, batch);
    batch.Clear();  // its buffers go back to the thread's pool
    return;
  }
  for (const Unit& unit : task.units) {
    TraversalContext context(&tree, unit.root, unit.turn, unit.river);
    context.reach.CopyFrom(unit.reach[opponent]);
    CFRTraverse(context);
  }
}

// Largest tasks first, so that no long one is left for the end of a loop: their
// size as terminal nodes times the hands of their board.
void SortBySize(const GameTree& tree, std::vector<Task>& tasks) {
  std::vector<std::pair<int64_t, size_t>> sizes;
  for (size_t k = 0; k < tasks.size(); ++k) {
    int64_t size = 0;
    for (const Unit& unit : tasks[k].units)
      size += int64_t{CountTerminalNodes(tree, static_cast<int32_t>(unit.root - tree.nodes.data()))} *
              BoardHandCount(tree, unit.turn, unit.river);
    sizes.emplace_back(size, k);
  }
  std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Task> sorted;
  sorted.reserve(tasks.size());
  for (const auto& [size, k] : sizes) sorted.push_back(std::move(tasks[k]));
  tasks = std::move(sorted);
}

bool EarlierStreetFrozen(const GameTree& tree, int street) {
  if (tree.forgotten_street >= 0 && tree.forgotten_street < street) return true;
  for (const GameNode& node : tree.nodes)
    if (node.street < street && node.split_states && node.split_states[0].no_accumulate) return true;
  return false;
}

void ResumeAccumulation(GameTree& tree, int street) {
  for (GameNode& node : tree.nodes) {
    if (node.street < street || !node.split_states) continue;
    const int entries = node.street == kRiverStreet ? kTurnCards : 1;
    for (int i = 0; i < entries; ++i) node.split_states[i].no_accumulate = 0;
  }
}

}  // namespace

void ResolveAllSplits(int street) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return;
  RequireSplitStreet(*tree, street);
  if (street == kRiverStreet && EarlierStreetFrozen(*tree, street))
    throw ResolveRefusal("turns were forgotten: solve_all_splits turns");
  RebuildStorage(*tree);
  ResolveSplits(*tree, street);
  // Counted on a master with workers too, which runs none of the subgames itself.
  tree->updates += 1;
}

void ResolveSplits(GameTree& tree, int street) {
  if (!EnsureStorageAllocated(tree)) throw std::bad_alloc();
  std::vector<SplitSubgame> subgames = CollectSplitSubgames(tree, street, false);
  std::lock_guard lock(solver_mutex);
  std::vector<Task> tasks = street == kRiverStreet ? RiverTasks(tree, subgames) : TurnTasks(tree, subgames);
  SortBySize(tree, tasks);
  const char* word = street == kRiverStreet ? "river" : "turn";

  const SolverThreadsInForce threads;
  // A master with workers runs none: they re-solve theirs as they run the same line.
  if (!tasks.empty()) {
    ResolveIterations iterations(tree);
    const int count = std::max(iterations.saved_iterations(), 1);
    for (int i = 1; i <= count; ++i) {
      DiagnosticNow("[resolve " + std::string(word) + " iteration " + std::to_string(i) + "/" +
                    std::to_string(count) + "]\n");
      iterations.BeginIteration();
      for (int traverser : {1, 0}) {
        PassRunner pass(tree, {kUpdatePass, traverser, nullptr});
        pass.RunSubgamePhase([&] {
          RunPooledTasks(tree, static_cast<int>(tasks.size()), [&](int k) { RunTask(tree, tasks[k]); });
        });
      }
      AdvanceIteration(tree);
    }
  }
  ResumeAccumulation(tree, street);
  tree.forgotten_street = -1;
  tree.results_iteration = -1;
}

}  // namespace skarvel::engine
