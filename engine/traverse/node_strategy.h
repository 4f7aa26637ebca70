// A decision node's strategies as the traversal reads them: the current strategy by
// regret matching with the solver's default distribution, the average strategy
// with the current one standing in for hands without sums, and the opponent's
// reach into each child.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

using eval::ActionBuffers;
using eval::FloatBuffer;

// Per-action default probabilities for hands whose stored values give no
// strategy; held without allocation up to six actions.
class ActionDefaults {
 public:
  enum Kind {
    kSolver,   // the first action max(1/n, 0.9), every other (1 - first) / (n - 1); {1} for one action
    kUniform,  // every action 1/n
    kZero,     // every action 0
  };
  ActionDefaults(int n, Kind kind);
  ~ActionDefaults();
  ActionDefaults(const ActionDefaults&) = delete;
  ActionDefaults& operator=(const ActionDefaults&) = delete;
  const float* data() const { return values_; }
  float operator[](int a) const { return values_[a]; }

 private:
  static constexpr int kInline = 6;
  float inline_[kInline];
  float* values_;
};

// The solver's default for hands without positive regret.
inline ActionDefaults DefaultStrategy(int n) { return ActionDefaults(n, ActionDefaults::kSolver); }

// The current strategy of the node on board (turn, river) into out (one buffer per
// action). With a reach, the storage's reach-weighted variant is asked for and the
// result says whether it served (false: out untouched); without, plain regret
// matching, true.
bool NodeCurrentStrategy(const GameNode& node, ActionBuffers& out, int32_t turn, int32_t river,
                         const FloatBuffer* reach, const float* defaults);

// strategy[i] *= reach[i]; the strategy becomes empty when no product is above 0,
// or (with the reach's count) when the reach has no data.
void ApplyReachToStrategy(FloatBuffer& strategy, const FloatBuffer& reach);

// The node's average strategy on (turn, river): normalised strategy sums, and the
// current strategy (uniform default) for hands whose sums are all zero.
void NodeAverageStrategy(const GameNode& node, int32_t turn, int32_t river, ActionBuffers& out);

}  // namespace skarvel::engine
