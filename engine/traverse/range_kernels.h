// Per-hand vector kernels of the traversal: scaling, products, scatter-adds from a
// dealt card's hand list into the list of the street above (once per suit-
// isomorphic copy of the card), and the accumulation of split reaches.
//
// A FloatBuffer without data stands for zeros of its count. Multiply-adds are a
// product and a sum (never fused), so both programs compute the same bits.
#pragma once

#include <cstdint>

#include "cards/board_tables.h"
#include "engine/game_tree.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

using eval::FloatBuffer;

// Adds float(weight) x reach into state.reach[player]; nothing while the state's
// no_accumulate is set. An empty slot is first sized to the reach's count and zeroed.
void AccumulateSplitReach(SplitCardState& state, int player, const FloatBuffer& reach, double weight);

// buffer[i] *= x; nothing without data.
void ScaleValues(FloatBuffer& buffer, float x);
// target[i] += x * source[i] over the target's count; both must hold data.
void AddScaled(FloatBuffer& target, const FloatBuffer& source, float x);
// buffer[i] *= down where buffer[i] < 0, else *= up.
void ScaleSigned(FloatBuffer& buffer, float up, float down);
// buffer[i] *= x where buffer[i] > 0.
void ScalePositive(FloatBuffer& buffer, float x);

// target[i] *= other[i]; without data in other the target becomes empty of other's count.
void MultiplyInPlace(FloatBuffer& target, const FloatBuffer& other);
// target[i] += b[i] * a[i]; nothing unless both factors hold data; a target
// without data is first zeroed (at its count).
void AddProduct(FloatBuffer& target, const FloatBuffer& a, const FloatBuffer& b);
// target[i] += b[i] * a[i] for i < n.
void FusedMultiplyAddRaw(float* target, const float* a, const float* b, int n);

// target[map[j]] += x * source[j] for every hand j of the source: in float when x
// is exactly 1, else in double, rounded once. Nothing without source data.
void ScatterAddWeighted(float* target, const FloatBuffer& source, const std::int16_t* map, double x);
// Three (two) scatter-adds through one map with weight 1; the sources' count is
// that of source 0, and every source holds data.
void ScatterAdd3(float* const* targets, const FloatBuffer* const* sources, const std::int16_t* map);
void ScatterAdd2(float* const* targets, const FloatBuffer* const* sources, const std::int16_t* map);

// Weight of suit-isomorphic copy `copy` of a dealt card's record: x, times the copy's
// deck weight and the record's normaliser when the record has deck weights (a deck
// distribution was in force when its tables were built).
double CopyWeight(const std::vector<double>& copy_deck_weights, int copy, double normaliser, double x);

// Scatter-adds a river vector into the turn vector target once per isomorphic
// copy of the river card, each with its copy weight (x times ...).
void AddExpanded(const cards::RiverTables& river, float* target, const FloatBuffer& source, double x);
// The same with weight 1 for n pairs of target and source: three at a time, then
// two, then singly (singly with copy weights when the river has deck weights).
void AddExpandedMany(const cards::RiverTables& river, float* const* targets, const FloatBuffer* const* sources,
                     int n);

// out := the turn vector `in` gathered into the river's hand list (pooled), or an
// empty buffer of the river's hand count when `in` has no data.
void RestrictReach(const cards::RiverTables& river, FloatBuffer& out, const FloatBuffer& in);

}  // namespace skarvel::engine
