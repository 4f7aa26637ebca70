/*
 * Produces per-hand values at terminal nodes and combines child values in best-response passes.
 * TerminalPayoff settles the signed payoff and rake, TerminalValues picks the hand list from the
 * board indices, and the eval kernels do the arithmetic on the opponent's reach. A buffer without
 * data but with a count stands for that many zeros, so HasData decides the path before values are
 * read. Best-response values build up in one target: BestValuesFirstLocked overwrites it, so it
 * has to come before BestValuesAddLocked, which accumulates.
 */
#include "engine/traverse/terminal_values.h"

#include <algorithm>
#include <cfloat>

#include "engine/rake.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_batch_eval.h"
#include "eval/batch_eval.h"
#include "eval/run_masks.h"
#include "eval/single_node_eval.h"

namespace skarvel::engine {

namespace {

const uint8_t* BytePairs(const std::vector<uint16_t>& pairs) { return reinterpret_cast<const uint8_t*>(pairs.data()); }

void MakeEmpty(FloatBuffer& out, int count) {
  // The count is set after Release so that it stands whatever Release leaves there.
  out.Release();
  out.count = count;
}

// Fold values over a flop or turn list (any length).
void FoldValuesOver(FloatBuffer& out, const FloatBuffer& reach, const std::vector<uint16_t>& pairs, float payoff,
                    float rake) {
  // The list holds one 16-bit pair per hand, so its size is the hand count, not the byte length of
  // the view handed to the kernels.
  const int count = static_cast<int>(pairs.size());
  out.Resize(count, true);
  if (rake != 0.0f)
    eval::FoldNodeValueRake(out.data, reach.data, count, BytePairs(pairs), payoff, rake);
  else
    eval::FoldNodeValue(out.data, reach.data, count, BytePairs(pairs), payoff);
}

// Zeroed storage of `count` when the target has none.
void EnsureZeroed(FloatBuffer& target, int count) {
  // A target that already has data keeps its own count, even if the requested one differs.
  if (target.HasData()) return;
  target.count = count;
  target.EnsureAllocated(true);
}

}  // namespace

double TerminalPayoffOf(const GameNode& node, int traverser) {
  if (node.kind == kShowdownNode) return node.amount;
  // With an amount of 30 and player 0 folding, traverser 0 gets -30 and traverser 1 gets 30.
  if (node.kind == kFoldNode) return node.player == traverser ? -node.amount : node.amount;
  return 0.0;
}

void TerminalPayoff(TraversalContext& context) {
  const GameTree& tree = *context.tree;
  if (tree.phase == 0) {
    // Phase 0 only hands reaches down to the split subgames and drops every value.
    const int32_t count = context.HandCount();
    MakeEmpty(context.values, count);
    if (tree.pass_mode == kBestResponsePass) MakeEmpty(context.best_values, count);
    return;
  }
  const float payoff = static_cast<float>(TerminalPayoffOf(*context.node, tree.traverser));
  // The rake fraction comes from the signed payoff, so a fold by the traverser with a positive
  // amount passes a negative number to RakeFraction.
  TerminalValues(tree, context.node->kind, context.turn, context.river, context.values, context.reach, payoff,
                 RakeFraction(payoff));
  if (tree.pass_mode == kBestResponsePass) {
    // No decision is left at a terminal, so the best response equals the plain value. ApplyEVBoost
    // later scales values alone and leaves this buffer as it is.
    context.best_values.Release();
    context.best_values.CopyFrom(context.values);
  }
}

void TerminalValues(const GameTree& tree, int32_t kind, int32_t turn, int32_t river, FloatBuffer& out,
                    const FloatBuffer& reach, float payoff, float rake) {
  const cards::BoardTables& tables = *tree.board_tables;
  if (kind == kShowdownNode) {
    // Both indices are used unchecked: a showdown needs a dealt turn and river, even when play
    // ended on an earlier street.
    ShowdownValues(tables.turns[turn].rivers[river], out, reach, payoff, rake);
  } else if (kind == kFoldNode) {
    if (river >= 0)
      FoldValues(tables.turns[turn].rivers[river], out, reach, payoff, rake);
    else if (turn >= 0)
      FoldValuesOver(out, reach, tables.turns[turn].card_pairs, payoff, rake);
    else
      FoldValuesOver(out, reach, tables.card_pairs, payoff, rake);
  }
}

void ShowdownValues(const cards::RiverTables& river, FloatBuffer& out, const FloatBuffer& reach, float payoff,
                    float rake) {
  const int count = static_cast<int>(river.hands.size());
  if (!reach.HasData()) return MakeEmpty(out, count);
  out.Resize(count, true);
  // The batch kernel works in place: the lane holds the reach on entry and the values on return.
  // The copy keeps the caller's reach intact.
  std::copy(reach.data, reach.data + count, out.data);
  float* lane = out.data;
  eval::EvaluateShowdownBatch(1, &lane, count, river.run_lengths.data(),
                              reinterpret_cast<const uint8_t*>(river.card_offsets.data()), &payoff,
                              rake > 0.0f ? &rake : nullptr, eval::ThreadRunMasks());
}

void FoldValues(const cards::RiverTables& river, FloatBuffer& out, const FloatBuffer& reach, float payoff,
                float rake) {
  if (!reach.HasData()) return MakeEmpty(out, static_cast<int>(river.hands.size()));
  FoldValuesOver(out, reach, river.card_pairs, payoff, rake);
}

void ShowdownAndFoldValues(const cards::RiverTables& river, FloatBuffer& out1, FloatBuffer& out2,
                           const FloatBuffer& reach, float a, float b) {
  const int count = static_cast<int>(river.hands.size());
  if (!reach.HasData()) {
    MakeEmpty(out1, count);
    MakeEmpty(out2, count);
    return;
  }
  out1.Resize(count, true);
  out2.Resize(count, true);
  eval::ShowdownAndFoldValue(out1.data, out2.data, reach.data, count, river.run_lengths.data(),
                             river.card_pairs.data(), a, b);
}

void ShowdownAndFoldValuesDual(const cards::RiverTables& river, FloatBuffer& out1, FloatBuffer& out2,
                               const FloatBuffer& reach_a, const FloatBuffer& reach_b, float a, float b) {
  const int count = static_cast<int>(river.hands.size());
  // One reach with data is enough to run the kernel, and then both outputs get storage.
  if (!reach_a.HasData() && !reach_b.HasData()) {
    MakeEmpty(out1, count);
    MakeEmpty(out2, count);
    return;
  }
  out1.Resize(count, true);
  out2.Resize(count, true);
  eval::ShowdownAndFoldValueDual(out1.data, out2.data, reach_a.data, reach_b.data, count, river.run_lengths.data(),
                                 a, b, river.card_pairs.data());
}

void ApplyEVBoost(const TraversalContext& parent, TraversalContext& child) {
  const GameNode& node = *child.node;
  const float boost = node.ev_boost;
  if (node.kind == kFoldNode) {
    // A boost of 0.1 shrinks the fold's values to 0.9 of their size.
    ScaleValues(child.values, 1.0f - boost);
  } else if (node.kind == kShowdownNode || node.street > parent.node->street) {
    // The kind test is needed besides the street test: BuildTreeNodes gives showdowns street 3,
    // the same as a river parent's. A boost of 0.1 passes the factors 1.1 and about 0.909.
    const float up = 1.0f + boost;
    ScaleSigned(child.values, up, static_cast<float>(1.0 / static_cast<double>(up)));
  } else {
    ScalePositive(child.values, 1.0f + boost);
  }
}

void BestValuesFirstLocked(FloatBuffer& target, const FloatBuffer& child, const FloatBuffer& strategy,
                           const uint8_t* lock_bytes) {
  if (!child.HasData() || !strategy.HasData()) {
    target.Release();
    target.count = child.count;
    return;
  }
  const int n = child.count;
  target.Resize(n, true);
  // A locked hand can't choose its action, so it takes a weighted share: child 4 at strategy 0.25
  // gives 1, while an unlocked hand takes the full 4.
  for (int i = 0; i < n; ++i) target.data[i] = lock_bytes[i] ? child.data[i] * strategy.data[i] : child.data[i];
}

void BestValuesAddLocked(FloatBuffer& target, const FloatBuffer& child, const FloatBuffer& strategy,
                         const uint8_t* lock_bytes) {
  const int n = std::max(target.count, child.count);
  EnsureZeroed(target, n);
  float* t = target.data;
  if (child.HasData() && strategy.HasData()) {
    // Continuing with child 8 at strategy 0.75, a locked hand at 1 becomes 7 and an unlocked hand
    // at 4 becomes 8.
    for (int i = 0; i < target.count; ++i)
      t[i] = lock_bytes[i] ? child.data[i] * strategy.data[i] + t[i] : std::max(t[i], child.data[i]);
  } else {
    // For a child without data, a locked hand would add 0 and is skipped, while an unlocked hand
    // at -3 rises to 0.
    for (int i = 0; i < target.count; ++i)
      if (!lock_bytes[i]) t[i] = std::max(t[i], 0.0f);
  }
}

void BestValuesMax(FloatBuffer& target, const FloatBuffer& child) {
  EnsureZeroed(target, std::max(target.count, child.count));
  float* t = target.data;
  if (child.HasData()) {
    // The smaller count bounds the loop because a target that already had data is not resized;
    // target hands beyond the child's count keep their values.
    const int n = std::min(target.count, child.count);
    for (int i = 0; i < n; ++i) t[i] = std::max(t[i], child.data[i]);
  } else {
    for (int i = 0; i < target.count; ++i) t[i] = std::max(t[i], 0.0f);
  }
}

void ChildOwnReach(FloatBuffer& child, const FloatBuffer& own_reach, const FloatBuffer& strategy) {
  // A missing strategy empties the child too, and the count comes from own_reach in either case.
  if (!own_reach.HasData() || !strategy.HasData()) {
    child.Release();
    child.count = own_reach.count;
    return;
  }
  const int n = own_reach.count;
  child.Resize(n, true);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    child.data[i] = strategy.data[i] * own_reach.data[i];
    sum += child.data[i];
  }
  // FLT_MIN is the smallest normal float, about 1.18e-38, so an all-zero product drops its storage
  // and later HasData tests see an empty reach.
  if (sum < FLT_MIN) child.Release();
}

}  // namespace skarvel::engine
