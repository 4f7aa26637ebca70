#include "engine/subgame_resolve.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "engine/compression_pair.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/solver_pass.h"
#include "engine/split_subgames.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/pass_runner.h"
#include "engine/traverse/river_card_team.h"
#include "engine/traverse/river_storage_walk.h"
#include "eval/reach_sums.h"

namespace skarvel::engine {

ResolveIterations::ResolveIterations(GameTree& tree)
    : tree_(tree),
      iterations_(tree.iterations),
      storage_iteration_(tree.storage_iteration.load(std::memory_order_relaxed)),
      update_sums_(tree.update_sums) {
  tree.iterations = 0;
}

ResolveIterations::~ResolveIterations() {
  tree_.iterations = iterations_;
  tree_.update_sums = update_sums_;
  tree_.storage_iteration.store(storage_iteration_, std::memory_order_relaxed);
}

void ResolveIterations::BeginIteration() {
  tree_.update_sums = RiverSumsUpdated(tree_);
  tree_.storage_iteration.store(tree_.iterations, std::memory_order_relaxed);
}

namespace {

using eval::FloatBuffer;

// One subgame on its board: the split root with the dealt cards and both
// players' fixed reach over the board's hand list.
struct Subgame {
  GameTree& tree;
  GameNode& root;
  int32_t turn;
  int32_t river;  // -1 at a turn root
  FloatBuffer reach[2];

  const std::vector<cards::CardMask>& Hands() const {
    const cards::TurnTables& dealt_turn = tree.board_tables->turns[turn];
    return river >= 0 ? dealt_turn.rivers[river].hands : dealt_turn.hands;
  }

  // One pass over the subgame for the traverser; the context keeps the traverser's
  // values (and best values) over the subgame's hands.
  void Traverse(PassMode mode, int traverser, TraversalContext& context) {
    PassRunner pass(tree, {mode, traverser, nullptr});
    pass.RunSubgamePhase([&] {
      context = TraversalContext(&tree, &root, turn, river);
      context.reach.CopyFrom(reach[1 - traverser]);
      CFRTraverse(context);
    });
  }

  // Exploitability() of the subgame's best-response passes, each value per unit of
  // joint reach into the subgame; V is not 0 - V of the other player when rake or an
  // ev boost is on.
  double MeasureExploitability() {
    PassResult measured[2];
    for (int traverser : {1, 0}) {
      TraversalContext context;
      Traverse(kBestResponsePass, traverser, context);
      const FloatBuffer& own = reach[traverser];
      const FloatBuffer& opponent = reach[1 - traverser];
      measured[traverser].best_response = eval::PairWeightedMean(&context.best_values, &own, &opponent, Hands());
      measured[traverser].value = eval::PairWeightedMean(&context.values, &own, &opponent, Hands());
    }
    return Exploitability(measured[0], measured[1]);
  }
};

// While a re-solve runs the tree reads as complete, so that its best-response
// passes walk the subgame instead of taking stored values; afterwards it is
// incomplete: the re-solved strategies are not those of the solve.
class IncompleteAfterwards {
 public:
  explicit IncompleteAfterwards(GameTree& tree) : tree_(tree) { tree_.flags &= ~kIncompleteTree; }
  ~IncompleteAfterwards() { tree_.flags |= kIncompleteTree; }
  IncompleteAfterwards(const IncompleteAfterwards&) = delete;
  IncompleteAfterwards& operator=(const IncompleteAfterwards&) = delete;

 private:
  GameTree& tree_;
};

}  // namespace

SubgameSolve SolveSubgameLocked(GameTree& tree, int32_t root_index, int32_t turn, int32_t river, bool force) {
  GameNode& root = tree.nodes[root_index];
  const bool river_root = root.street == kRiverStreet;
  SplitCardState& entry = SplitEntry(root, turn);
  const uint64_t bit = uint64_t{1} << (river_root ? river : turn);
  if (!force && (entry.resolved_mask & bit)) return {};
  const auto start = std::chrono::steady_clock::now();

  Subgame subgame{tree, root, turn, river_root ? river : -1, {}};
  for (int p = 0; p < 2; ++p) SubgameReach(tree, root, turn, subgame.river, entry.reach[p], subgame.reach[p]);

  SubgameSolve result;
  const RiverCloseCheck closes(tree);
  {
    IncompleteAfterwards incomplete(tree);
    ResolveIterations iterations(tree);
    RiverCardSharing sharing(tree, GetSolverThreads());
    std::optional<RiverStoragesOpen> open;
    if (river_root) open.emplace(tree, root, turn, true, true);
    const double target = RecalcTarget(root.street);
    while (tree.iterations < kMaxResolveIterations) {
      iterations.BeginIteration();
      for (int traverser : {1, 0}) {
        TraversalContext context;
        subgame.Traverse(kUpdatePass, traverser, context);
      }
      AdvanceIteration(tree);
      const int n = tree.iterations;
      if (n < kFirstResolveCheck || n % kResolveCheckInterval != 0) continue;
      result.exploitability = subgame.MeasureExploitability();
      if (target >= result.exploitability) break;
    }
    result.iterations = tree.iterations;
  }
  // A subgame whose storages could not keep the re-solve is not marked re-solved.
  closes.ThrowIfFailed();
  entry.resolved_mask |= bit;

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Diagnostic("[SolveSubgame: " + std::to_string(elapsed.count()) + "ms]\n");
  return result;
}

double SolveSubgame(GameTree& tree, int32_t root, int32_t turn, int32_t river, bool force) {
  std::lock_guard lock(solver_mutex);
  return SolveSubgameLocked(tree, root, turn, river, force).exploitability;
}

}  // namespace skarvel::engine
