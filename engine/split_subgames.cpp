/*
 * Finds the subgames that start at one street's roots and moves reach between the hand lists of
 * successive boards. A depth-first walk from node 0 deals cards where a street begins, multiplies
 * the actor's reach by the strategy along each action, and records a subgame on arriving at the
 * wanted street. Storing then scales the collected reach into the split entries, and SubgameReach
 * later gathers an entry's reach onto a single board.
 */
#include "engine/split_subgames.h"

#include <utility>

#include "engine/traverse/averaging.h"
#include "engine/traverse/node_strategy.h"
#include "engine/traverse/range_kernels.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

using eval::FloatBuffer;

constexpr double kNormalisedReachSum = 200.0;
constexpr double kSmallestScaledSum = 1.1920928955078125e-07;  // 2^-23

void CopyWeights(FloatBuffer& out, const std::vector<float>& weights) {
  out.count = static_cast<int32_t>(weights.size());
  out.EnsureAllocated(false);
  std::copy(weights.begin(), weights.end(), out.data);
}

// The map gives, for each hand of the new list, its index in the old one. An input without data
// still sets the count, so the output has the new board's size but no values.
void GatherInto(FloatBuffer& out, const FloatBuffer& in, const std::vector<int16_t>& map) {
  const int32_t count = static_cast<int32_t>(map.size());
  out.Release();
  out.count = count;
  if (!in.HasData()) return;
  out.Resize(count, false);
  out.Gather(in, map.data());
}

class Collector {
 public:
  Collector(GameTree& tree, int street, bool with_reach) : tree_(tree), street_(street), with_reach_(with_reach) {}

  std::vector<SplitSubgame> Run() {
    FloatBuffer reach[2];
    if (with_reach_)
      for (int p = 0; p < 2; ++p) CopyWeights(reach[p], tree_.root_ranges.weights[p]);
    Walk(tree_.nodes[0], tree_.root_turn, tree_.root_river, reach);
    return std::move(found_);
  }

 private:
  // Leaves reach as it found it on return, which the loops over cards and actions rely on.
  void Walk(GameNode& node, int32_t turn, int32_t river, FloatBuffer (&reach)[2]) {
    if (!node.IsDecision()) return;
    // Tested before any deal for this street: a turn root is recorded once with turn -1, a river
    // root once per dealt turn with no river chosen.
    if (node.street == street_) {
      SplitSubgame& subgame = found_.emplace_back();
      subgame.root = &node;
      subgame.turn = turn;
      for (int p = 0; p < 2; ++p) subgame.reach[p].CopyFrom(reach[p]);
      return;
    }
    const cards::BoardTables& tables = *tree_.board_tables;
    if (node.street >= kTurnStreet && turn < 0) {
      for (int32_t t = 0; t < static_cast<int32_t>(tables.turns.size()); ++t) {
        FloatBuffer dealt[2];
        for (int p = 0; p < 2; ++p) GatherInto(dealt[p], reach[p], tables.turns[t].copy_maps[0]);
        // Enters the same node again with the card set, so the second visit passes this branch and
        // reaches the actions.
        Walk(node, t, -1, dealt);
      }
      return;
    }
    if (node.street == kRiverStreet && river < 0) {
      const cards::TurnTables& dealt_turn = tables.turns[turn];
      for (int32_t r = 0; r < static_cast<int32_t>(dealt_turn.rivers.size()); ++r) {
        FloatBuffer dealt[2];
        for (int p = 0; p < 2; ++p) GatherInto(dealt[p], reach[p], dealt_turn.rivers[r].copy_maps[0]);
        Walk(node, turn, r, dealt);
      }
      return;
    }
    const int n = node.ActionCount();
    ActionBuffers strategies(n);
    if (with_reach_) Strategies(node, turn, river, strategies);
    for (int a = 0; a < n; ++a) {
      GameNode& child = tree_.nodes[node.children[a]];
      if (!child.IsDecision()) continue;
      if (!with_reach_) {
        Walk(child, turn, river, reach);
        continue;
      }
      // The actor's reach takes the action's probability; the other's is lent.
      const int actor = node.player;
      FloatBuffer child_reach[2];
      child_reach[actor].SetProduct(reach[actor], strategies[a]);
      // Moved instead of copied, since this player's reach does not change here; it must come back
      // after the call or the next action would start without it.
      child_reach[1 - actor] = std::move(reach[1 - actor]);
      Walk(child, turn, river, child_reach);
      reach[1 - actor] = std::move(child_reach[1 - actor]);
    }
  }

  // The strategy the solver's results read at this node.
  void Strategies(const GameNode& node, int32_t turn, int32_t river, ActionBuffers& out) const {
    const int n = node.ActionCount();
    // A node without average storage keeps using its current strategy even after averaging has
    // begun.
    if (!AveragingBegun(tree_) || node.average_storage == nullptr) {
      const ActionDefaults uniform(n, ActionDefaults::kUniform);
      node.regret_storage->GetStrategy(out.data(), turn, river, uniform.data());
    } else {
      NodeAverageStrategy(node, turn, river, out);
    }
  }

  GameTree& tree_;
  const int street_;
  const bool with_reach_;
  std::vector<SplitSubgame> found_;
};

}  // namespace

std::vector<SplitSubgame> CollectSplitSubgames(GameTree& tree, int street, bool with_reach) {
  if (tree.nodes.empty() || !tree.board_tables) return {};
  return Collector(tree, street, with_reach).Run();
}

// A river root is one node shared by the dealt turns, hence an entry for each.
SplitCardState& SplitEntry(GameNode& root, int32_t turn) {
  return root.street == kRiverStreet ? root.split_states[turn] : root.split_states[0];
}

// A river root needs both card indices valid; a turn root ignores river.
void SubgameReach(const GameTree& tree, const GameNode& root, int32_t turn, int32_t river, const FloatBuffer& stored,
                  FloatBuffer& out) {
  const cards::TurnTables& dealt_turn = tree.board_tables->turns[turn];
  if (root.street == kRiverStreet)
    GatherInto(out, stored, dealt_turn.rivers[river].copy_maps[0]);
  else
    GatherInto(out, stored, dealt_turn.copy_maps[0]);
}

double ReachSum(const FloatBuffer& reach) {
  if (!reach.HasData()) return 0.0;
  double sum = 0.0;
  for (int32_t i = 0; i < reach.count; ++i) sum += reach.data[i];
  return sum;
}

void NormaliseSplitReach(FloatBuffer& reach) {
  const double sum = ReachSum(reach);
  if (!reach.HasData() || sum <= kSmallestScaledSum) return;
  // A reach summing to 50 gets factor 4, so an entry of 0.25 becomes 1 and the proportions between
  // hands stay.
  const double factor = kNormalisedReachSum / sum;
  for (int32_t i = 0; i < reach.count; ++i) reach.data[i] = static_cast<float>(reach.data[i] * factor);
}

void StoreSplitReach(GameTree& tree, int street) {
  std::vector<SplitSubgame> subgames = CollectSplitSubgames(tree, street, true);
  for (SplitSubgame& subgame : subgames) {
    SplitCardState& entry = SplitEntry(*subgame.root, subgame.turn);
    for (int p = 0; p < 2; ++p) {
      // Tested per player, so an entry can take new reach for one and keep the stored reach of the
      // other.
      if (!entry.path_reach[p]) continue;
      entry.reach[p] = std::move(subgame.reach[p]);
      NormaliseSplitReach(entry.reach[p]);
    }
  }
}

}  // namespace skarvel::engine
