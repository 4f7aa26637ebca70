// Values at terminal nodes (signed payoff, rake, the single-node payoff kernels by
// street and kind), the combination of best-response values at the traverser's
// nodes, the per-hand EV outputs of a queried node, and the ev boost.
#pragma once

#include <cstdint>

#include "cards/board_tables.h"
#include "engine/game_tree.h"
#include "engine/traverse/traversal_context.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

// The traverser's payoff at a terminal: a showdown's amount; a fold's amount,
// negated when the folding player is the traverser; 0 for a decision node.
double TerminalPayoffOf(const GameNode& node, int traverser);

// values (and in best-response passes a copy in best_values) at a terminal node
// from the opponent's reach; in phase 0 of a pass, which drops every value, empty
// buffers of the board's hand count.
void TerminalPayoff(TraversalContext& context);

// Per hand of the board (turn, river), the value of a terminal of this kind.
void TerminalValues(const GameTree& tree, int32_t kind, int32_t turn, int32_t river, FloatBuffer& out,
                    const FloatBuffer& reach, float payoff, float rake);

// Single-node values on a river board; without reach data the output is an
// empty buffer of the hand count.
void ShowdownValues(const cards::RiverTables& river, FloatBuffer& out, const FloatBuffer& reach, float payoff,
                    float rake);
void FoldValues(const cards::RiverTables& river, FloatBuffer& out, const FloatBuffer& reach, float payoff, float rake);
// A showdown child (payoff a) and a fold child (payoff b) in one pass against one
// reach; without rake.
void ShowdownAndFoldValues(const cards::RiverTables& river, FloatBuffer& out1, FloatBuffer& out2,
                           const FloatBuffer& reach, float a, float b);
// The same against two reaches: the showdown against reach_a, the fold against reach_b.
void ShowdownAndFoldValuesDual(const cards::RiverTables& river, FloatBuffer& out1, FloatBuffer& out2,
                               const FloatBuffer& reach_a, const FloatBuffer& reach_b, float a, float b);

// Scales the child's values by its ev boost as the parent's update sees them.
void ApplyEVBoost(const TraversalContext& parent, TraversalContext& child);

// Best-response values at the traverser's nodes. A target without data is first
// zeroed at the count it will take.
// target := child x strategy for locked hands, child for the others.
void BestValuesFirstLocked(FloatBuffer& target, const FloatBuffer& child, const FloatBuffer& strategy,
                           const uint8_t* lock_bytes);
// Locked hands add child x strategy, the others take the maximum.
void BestValuesAddLocked(FloatBuffer& target, const FloatBuffer& child, const FloatBuffer& strategy,
                         const uint8_t* lock_bytes);
// target := max(target, child), a child without data counting as zeros.
void BestValuesMax(FloatBuffer& target, const FloatBuffer& child);

// child := strategy x own reach, released when the products sum below FLT_MIN;
// empty (its count kept) without own reach data.
void ChildOwnReach(FloatBuffer& child, const FloatBuffer& own_reach, const FloatBuffer& strategy);

}  // namespace skarvel::engine
