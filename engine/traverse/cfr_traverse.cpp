/*
 * Walks the game tree recursively and computes the traverser's value for each hand. CFRTraverse
 * first sends deals and turn or river roots to their own routines, then hands decision nodes to
 * TraverserNode or OpponentNode, which call back into it for their children. The opponent's reach
 * travels down in `reach` and the traverser's in `own_reach`, while values come back up. Reach
 * buffers shared by several children are moved into a child and moved back after the call, so the
 * callee must return them unchanged. The pass mode and phase decide whether storages are updated.
 */
#include "engine/traverse/cfr_traverse.h"

#include "engine/compression_pair.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/ev_target.h"
#include "engine/traverse/node_results.h"
#include "engine/traverse/node_strategy.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_batch.h"
#include "engine/traverse/river_root_tasks.h"
#include "engine/traverse/terminal_values.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

// True for the first river node on a path: its parent is on an earlier street, or it has none
// because the tree starts there.
bool IsRiverRoot(const TraversalContext& c) {
  const GameNode* parent = c.node->parent_node;
  return parent == nullptr || parent->street < 3;
}

// Whether the last two children are a showdown and a fold, evaluated together in
// update passes without rake.
bool PairShortcutApplies(const GameTree& tree, const GameNode& node) {
  const int n = node.ActionCount();
  // The count test comes before the children are indexed, since n - 2 would be negative for a
  // single child.
  if (node.street != 3 || n < 2 || tree.pass_mode != kUpdatePass || RakeOn()) return false;
  return tree.nodes[node.children[n - 2]].kind == kShowdownNode &&
         tree.nodes[node.children[n - 1]].kind == kFoldNode;
}

// Strategies for the pass: the current strategy in update passes; otherwise the
// current strategy (uniform default) until averaging has begun, else the average.
void PassStrategies(const TraversalContext& c, ActionBuffers& strategies) {
  const GameTree& tree = *c.tree;
  const GameNode& node = *c.node;
  const int n = node.ActionCount();
  if (tree.pass_mode == kUpdatePass) {
    NodeCurrentStrategy(node, strategies, c.turn, c.river, nullptr, DefaultStrategy(n).data());
    return;
  }
  // A node without an average storage has only its current strategy to give, whatever the
  // iteration.
  const bool current = !AveragingBegun(tree) || node.average_storage == nullptr;
  if (current) {
    const ActionDefaults uniform(n, ActionDefaults::kUniform);
    NodeCurrentStrategy(node, strategies, c.turn, c.river, nullptr, uniform.data());
  } else {
    NodeAverageStrategy(node, c.turn, c.river, strategies);
  }
}

struct LockState {
  bool locked = false;
  const uint8_t* combo_mask = nullptr;  // per-hand lock bytes, null without combo locks
};

LockState ReadLocks(const TraversalContext& c) {
  const storage::ComboLockRecord* record = c.node->regret_storage->LockRecord(c.turn, c.river);
  LockState state;
  state.locked = (record->flags & storage::kLocked) != 0;
  // The mask stays null unless the combo flag is set, so callers can test the pointer alone.
  if (record->flags & storage::kComboLocked) state.combo_mask = record->Mask();
  return state;
}

// The node's value is the sum over actions of strategy times child value, as the traverser chooses
// here. The child values are kept until the loop ends because the regret update needs all of them
// together with that sum.
void TraverserNode(TraversalContext& c) {
  GameTree& tree = *c.tree;
  GameNode& node = *c.node;
  const int n = node.ActionCount();
  const LockState locks = ReadLocks(c);
  ActionBuffers strategies(n);
  PassStrategies(c, strategies);

  // The showdown and fold children at the end, valued together.
  const bool pair = PairShortcutApplies(tree, node);
  FloatBuffer pair_values[2];
  if (pair) {
    const float a = static_cast<float>(TerminalPayoffOf(tree.nodes[node.children[n - 2]], tree.traverser));
    const float b = static_cast<float>(TerminalPayoffOf(tree.nodes[node.children[n - 1]], tree.traverser));
    ShowdownAndFoldValues(c.River(), pair_values[0], pair_values[1], c.reach, a, b);
  }

  const bool best_response = tree.pass_mode == kBestResponsePass;
  ActionBuffers child_values(n);
  for (int a = 0; a < n; ++a) {
    TraversalContext child = c.Child(&tree.nodes[node.children[a]]);
    if (c.own_reach.count > 0) ChildOwnReach(child.own_reach, c.own_reach, strategies[a]);
    if (pair && a >= n - 2) {
      // With n = 4, actions 2 and 3 take pair entries 0 and 1, in the order showdown, fold.
      child.values = std::move(pair_values[a - (n - 2)]);
    } else {
      // The traverser's choice does not change the opponent's reach, so one buffer serves each
      // child in turn and must come back before the next.
      child.reach = std::move(c.reach);
      CFRTraverse(child);
      c.reach = std::move(child.reach);
    }
    // The boost goes in before the child's values are summed and kept, so the node's value and its
    // regrets work from the same numbers.
    if (tree.pass_mode == kUpdatePass && child.node->ev_boost != 0.0f) ApplyEVBoost(c, child);

    if (c.reach.HasData()) {
      if (a == 0)
        c.values.SetProduct(child.values, strategies[0]);
      else
        AddProduct(c.values, child.values, strategies[a]);
    }
    if (best_response) {
      if (a == 0) {
        // A locked node must follow its strategy even in a best response. With strategy 0.25 and
        // 0.75 and child values 4 and 8, a locked node is worth 7 and a free one 8. Combo locks
        // make that choice hand by hand through the mask.
        if (locks.locked)
          c.best_values.SetProduct(child.best_values, strategies[0]);
        else if (locks.combo_mask != nullptr)
          BestValuesFirstLocked(c.best_values, child.best_values, strategies[0], locks.combo_mask);
        else
          c.best_values = std::move(child.best_values);
      } else if (locks.locked) {
        AddProduct(c.best_values, child.best_values, strategies[a]);
      } else if (locks.combo_mask != nullptr) {
        BestValuesAddLocked(c.best_values, child.best_values, strategies[a], locks.combo_mask);
      } else {
        BestValuesMax(c.best_values, child.best_values);
      }
    }
    // Moved only now, since the sums above still read the child's values.
    child_values[a] = std::move(child.values);
  }

  const int count = child_values[0].count;
  if (!c.reach.HasData() || !c.values.HasData()) {
    // Drops the data but keeps the hand count, so the parent still gets a buffer of the right
    // size.
    c.values.Release();
    c.values.count = count;
  }
  if (!c.reach.HasData()) return;
  // Node locks suppress the update entirely; with combo locks alone it still runs. Phase 0 leaves
  // regrets as they are.
  if (tree.pass_mode == kUpdatePass && tree.phase != 0 && !locks.locked)
    node.regret_storage->UpdateRegrets(c.turn, c.river, c.values, child_values.data(), RegretRuns(c), RegretScale(c));
}

// The opponent's strategy is folded into the reach before the children are visited, so their
// values already carry it and are simply added up.
void OpponentNode(TraversalContext& c) {
  GameTree& tree = *c.tree;
  GameNode& node = *c.node;
  const int n = node.ActionCount();
  ActionBuffers strategies(n);
  PassStrategies(c, strategies);
  // From here each buffer holds the reach into one child: reach 0.5 with action probability 0.4
  // leaves 0.2.
  for (int a = 0; a < n; ++a) ApplyReachToStrategy(strategies[a], c.reach);

  // Must run before the child loop moves the buffers away. The sums are therefore weighted by the
  // opponent's reach as well as by the iteration weight.
  if (tree.pass_mode == kUpdatePass && tree.phase != 0 && AveragingBegun(tree) && node.average_storage != nullptr &&
      (node.street != 3 || tree.update_sums)) {
    const double weight = StrategySumWeight(tree);
    if (!ReadLocks(c).locked && weight > 0)
      node.average_storage->AddAverageStrategy(c.turn, c.river, strategies.data(), static_cast<float>(weight));
  }

  // Both children need reach data to be valued together; if either has none, both take the
  // ordinary recursion.
  const bool pair = PairShortcutApplies(tree, node) && strategies[n - 2].HasData() && strategies[n - 1].HasData();
  FloatBuffer pair_values[2];
  if (pair) {
    const float a = static_cast<float>(TerminalPayoffOf(tree.nodes[node.children[n - 2]], tree.traverser));
    const float b = static_cast<float>(TerminalPayoffOf(tree.nodes[node.children[n - 1]], tree.traverser));
    ShowdownAndFoldValuesDual(c.River(), pair_values[0], pair_values[1], strategies[n - 2], strategies[n - 1], a, b);
  }

  for (int a = 0; a < n; ++a) {
    TraversalContext child = c.Child(&tree.nodes[node.children[a]]);
    if (pair && a >= n - 2) {
      child.values = std::move(pair_values[a - (n - 2)]);
    } else {
      child.reach = std::move(strategies[a]);
      child.own_reach = std::move(c.own_reach);
      CFRTraverse(child);
      // Only `own_reach` is taken back, for the next child; each child has its own opponent reach.
      c.own_reach = std::move(child.own_reach);
    }
    if (a == 0) {
      c.values = std::move(child.values);
      c.best_values = std::move(child.best_values);
    } else {
      c.values.Add(child.values);
      c.best_values.Add(child.best_values);
    }
  }
}

// The values of the EV pass's target node on the target's board.
void CaptureEV(TraversalContext& c) {
  GameTree& tree = *c.tree;
  EVTarget* target = tree.ev_target;
  // The same node is visited on many boards, so its dealt cards must match the target's too.
  if (target == nullptr || tree.phase == 0 || target->node != c.node || target->turn != c.turn ||
      target->river != c.river)
    return;
  NodeResults(tree, target->ev, target->weight, c.turn, c.river, c.values, c.reach, c.own_reach);
}

}  // namespace

double RegretScale(const TraversalContext& c) {
  double scale = c.tree->u16_scale;
  // A scale of 1000 with a largest opponent weight of 0.5 becomes 2000. That weight must not be 0.
  if (c.node->street == 3) scale /= c.tree->max_weight[1 - c.node->player];
  return scale;
}

const storage::RunList* RegretRuns(const TraversalContext& c) {
  // The threshold itself is included: at 10, iteration 10 still averages runs and iteration 11
  // does not.
  if (c.node->street != 3 || c.tree->iterations > c.tree->schedule.river_threshold) return nullptr;
  return &c.River().run_lengths;
}

void CFRTraverse(TraversalContext& c) {
  GameTree& tree = *c.tree;
  const GameNode& node = *c.node;
  if (node.street >= 2) {
    if (c.turn < 0) {
      // A target before its turn card (a split reference, or a showdown whose
      // later cards the query does not name) takes the values over all deals.
      TurnDeal(c);
      if (tree.pass_mode == kEvPass) CaptureEV(c);
      return;
    }
    const GameNode* parent = node.parent_node;
    // Taken only in update passes of trees that start on the flop; other passes and trees go on
    // node by node.
    if (c.river < 0 && (parent == nullptr || parent->street == 1) && tree.pass_mode == kUpdatePass &&
        tree.nodes[0].street == 1)
      return TraverseTurnRoot(c);
    if (node.street == 3) {
      if (c.river < 0) {
        RiverDeal(c);
        if (tree.pass_mode == kEvPass) CaptureEV(c);
        return;
      }
      if (IsRiverRoot(c)) {
        // Phase 0 changes nothing below a river root and its values are dropped.
        if (tree.phase == 0) {
          const int count = c.HandCount();
          c.values.Release();
          c.values.count = count;
          c.best_values.Release();
          c.best_values.count = tree.pass_mode == kBestResponsePass ? count : 0;
          return;
        }
        RiverBatch& batch = ThreadRiverBatch();
        // Done for this board and reach in each pass mode, before the choice between the batched
        // routes and plain recursion.
        ResetRiverBatch(batch, c.River(), &c.reach, 0);
        if (tree.pass_mode == kUpdatePass && simd_level.load(std::memory_order_relaxed) >= 2) {
          // A false return leaves the subtree to the single batch below. At lower SIMD levels, or
          // in other passes, control falls through to the per-node code.
          if (TraverseRiverRootInTasks(c)) return;
          return TraverseRiverBatch(c);
        }
      }
    }
  }
  if (node.kind != kDecisionNode)
    TerminalPayoff(c);
  else if (node.player == tree.traverser)
    TraverserNode(c);
  else
    OpponentNode(c);
  if (tree.pass_mode == kEvPass) CaptureEV(c);
}

}  // namespace skarvel::engine
