// Re-solving one split subgame of a forgotten street on its own: CFR iterations
// from iteration 0 on the subgame alone, with both players' reach into it fixed
// at what the split entry keeps, until the subgame's exploitability reaches the
// re-solve target of its street (at most 1000 iterations). The river cards of a
// turn subgame are shared among the solver's threads.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"

namespace skarvel::engine {

inline constexpr int kMaxResolveIterations = 1000;
// The exploitability is first measured after 50 iterations, then every 25.
inline constexpr int kFirstResolveCheck = 50;
inline constexpr int kResolveCheckInterval = 25;

// The iteration state of a re-solve: while it lives the tree's iteration count
// starts from 0, and BeginIteration sets what the storages read of it (the
// 16-bit storages' copy of the count, the river strategy-sum flag) for the
// iteration about to run. The solve's own values come back when it ends, also
// when the re-solve throws.
class ResolveIterations {
 public:
  explicit ResolveIterations(GameTree& tree);
  ~ResolveIterations();
  ResolveIterations(const ResolveIterations&) = delete;
  ResolveIterations& operator=(const ResolveIterations&) = delete;

  void BeginIteration();
  int32_t saved_iterations() const { return iterations_; }

 private:
  GameTree& tree_;
  int32_t iterations_;
  int storage_iteration_;
  uint8_t update_sums_;
};

struct SubgameSolve {
  int32_t iterations = 0;     // iterations run; 0 when the subgame was solved already
  double exploitability = 0;  // the last measurement; 0 when none was made
};

// Re-solves the subgame of split root `root` (a node index) for turn index `turn`
// and, at a river root, river index `river`, unless it was re-solved since the
// street was forgotten and force is clear. The subgame's storages must exist
// and be allocated. The tree keeps its iteration count, and is marked incomplete
// afterwards. The caller holds solver_mutex.
SubgameSolve SolveSubgameLocked(GameTree& tree, int32_t root, int32_t turn, int32_t river, bool force);

// The same under solver_mutex; the last measured exploitability.
double SolveSubgame(GameTree& tree, int32_t root, int32_t turn, int32_t river, bool force);

}  // namespace skarvel::engine
