/*
 * Walks the solved tree under a query lock, counts the selected player's decision nodes board by
 * board and prints the sums as a table. GatherTreeStats seeds both players' vectors from the root
 * ranges and starts StatsWalk; Visit deals boards, reads strategies and descends, and Count adds
 * one node to the sums. Reach shrinks with the strategies on the way down while the range does
 * not, so a hand its player never brings to a node still counts there as an infoset but carries no
 * weight.
 */
#include "engine/query/tree_stats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "engine/solver_pass.h"
#include "engine/traverse/node_strategy.h"

namespace skarvel::engine {

namespace {

// Both players' reach, and their range weights (never multiplied by strategies),
// on the current board of the walk.
struct PlayerVectors {
  eval::FloatBuffer reach[2];
  eval::FloatBuffer range[2];
};

// The count has to be set first: EnsureAllocated is given no size of its own.
void CopyWeights(eval::FloatBuffer& out, const std::vector<float>& weights) {
  out.count = static_cast<int32_t>(weights.size());
  out.EnsureAllocated(false);
  std::copy(weights.begin(), weights.end(), out.data);
}

// An input without data leaves a fresh output with a count and no data, which Count reads as
// zeros.
void Deal(eval::FloatBuffer& out, const eval::FloatBuffer& in, int32_t count, const std::vector<int16_t>& to_parent) {
  out.count = count;
  if (!in.HasData()) return;
  out.EnsureAllocated(false);
  out.Gather(in, to_parent.data());
}

void DealAll(PlayerVectors& out, const PlayerVectors& in, int32_t count, const std::vector<int16_t>& to_parent) {
  for (int p = 0; p < 2; ++p) {
    Deal(out.reach[p], in.reach[p], count, to_parent);
    Deal(out.range[p], in.range[p], count, to_parent);
  }
}

// A member left out here would lose what the parallel turn walks counted, since those write to
// their own parts.
void Add(TreeStats& total, const TreeStats& part) {
  for (int s = 1; s <= 3; ++s) {
    total.canonical_decisions[s] += part.canonical_decisions[s];
    total.decision_nodes[s] += part.decision_nodes[s];
    total.infosets[s] += part.infosets[s];
    total.infoset_actions[s] += part.infoset_actions[s];
    total.reachable_infosets[s] += part.reachable_infosets[s];
    total.reachable_infoset_actions[s] += part.reachable_infoset_actions[s];
    total.weights[s] += part.weights[s];
    total.dominated[s] += part.dominated[s];
    total.reachable_dominated[s] += part.reachable_dominated[s];
    total.weighted_dominated[s] += part.weighted_dominated[s];
    total.pure[s] += part.pure[s];
    total.reachable_pure[s] += part.reachable_pure[s];
    total.weighted_pure[s] += part.weighted_pure[s];
  }
}

// Visit may run on a parallel loop's threads while the starting thread holds solver_mutex, so
// nothing in it may take that mutex.
struct StatsWalk {
  GameTree& tree;
  int selector;
  double epsilon;
  bool average;
  TreeStats& stats;

  // g is the number of real boards the current one stands for. A card is dealt at the first
  // decision node met on the new street: Visit runs again on the same node with the card's index
  // filled in. With weights 3 for the turn and 2 for the river, g goes 1, 3, 6. On return v is as
  // it was lent.
  void Visit(GameNode& node, int32_t turn, int32_t river, PlayerVectors& v, int64_t g) {
    // Terminals count nothing: their boards are not dealt.
    if (!node.IsDecision()) return;
    const cards::BoardTables& tables = *tree.board_tables;
    if (node.street >= 2 && turn < 0) {
      // The turn cards' subtrees in parallel, each counting on its own; their counts
      // are added in turn order, so the sums do not depend on the threads. A river
      // subtree that cannot be opened fails the report.
      const int32_t turns = static_cast<int32_t>(tables.turns.size());
      std::vector<TreeStats> parts(turns);
      ParallelFor(turns, [&](int t) {
        const cards::TurnTables& dealt = tables.turns[t];
        PlayerVectors child;
        // v is shared by the loop's threads and only read; each deals into its own child.
        DealAll(child, v, static_cast<int32_t>(dealt.hands.size()), dealt.copy_maps[0]);
        StatsWalk part{tree, selector, epsilon, average, parts[t]};
        part.Visit(node, t, -1, child, g * dealt.weight);
      });
      for (const TreeStats& part : parts) Add(stats, part);
      return;
    }
    if (node.street == 3 && river < 0) {
      const cards::TurnTables& turn_tables = tables.turns[turn];
      // One scope spans every river of this turn and closes after the last one has been walked.
      NodeSubtreeScope open(tree, node, turn, false);
      for (int32_t r = 0; r < static_cast<int32_t>(turn_tables.rivers.size()); ++r) {
        const cards::RiverTables& dealt = turn_tables.rivers[r];
        PlayerVectors child;
        DealAll(child, v, static_cast<int32_t>(dealt.hands.size()), dealt.copy_maps[0]);
        Visit(node, turn, r, child, g * dealt.weight);
      }
      open.Close();
      return;
    }
    // Ends the descent too: nothing below a node without storage is counted.
    if (node.regret_storage == nullptr) return;
    const int n = node.ActionCount();
    eval::ActionBuffers strategy(n);
    // Needed at the other player's nodes as well: the selector limits what is counted, not whose
    // actions shrink the reach.
    QueryStrategy(tree, node, turn, river, average, strategy);
    const int a = node.player;
    if (selector < 0 || selector == a) Count(node, v.reach[a], v.range[a], strategy, g);
    // The children's vectors are this node's, the acting player's reach multiplied
    // by the action's probabilities; the rest is lent and taken back.
    eval::FloatBuffer acting = std::move(v.reach[a]);
    for (int c = 0; c < n; ++c) {
      v.reach[a].SetProduct(acting, strategy[c]);
      Visit(tree.nodes[node.children[c]], turn, river, v, g);
      v.reach[a].Release();
    }
    // The caller's loop uses v again for its next action, so the undiminished reach has to be
    // back.
    v.reach[a] = std::move(acting);
  }

  // An action is dominated for a hand when its probability is at most epsilon; a hand is pure when
  // exactly one action is above it. With epsilon 0.01, g 3 and one hand of reach 0.5 playing
  // 0.995, 0.005 and 0, the node adds 6 to dominated, 3 to pure and 1.5 to weights.
  void Count(const GameNode& node, const eval::FloatBuffer& reach, const eval::FloatBuffer& range,
             const eval::ActionBuffers& strategy, int64_t g) {
    const int s = node.street;
    const int n = node.ActionCount();
    int64_t in_range = 0;
    for (int32_t i = 0; i < range.count; ++i) in_range += range.HasData() && range.data[i] > 0;
    stats.canonical_decisions[s] += 1;
    stats.decision_nodes[s] += g;
    stats.infosets[s] += g * in_range;
    stats.infoset_actions[s] += g * in_range * n;
    const float gf = static_cast<float>(g);
    for (int32_t i = 0; i < range.count; ++i) {
      if (!range.HasData() || range.data[i] == 0) continue;
      // Without reach data the hand stays in the plain counts and adds nothing to the weighted
      // sums.
      const float r = reach.HasData() && i < reach.count ? reach.data[i] : 0.0f;
      const bool reachable = r > epsilon;
      if (reachable) {
        stats.reachable_infosets[s] += g;
        stats.reachable_infoset_actions[s] += n * g;
      }
      stats.weights[s] += r * gf;
      int played = 0;
      for (int c = 0; c < n; ++c) {
        const float sigma = strategy[c].HasData() && i < strategy[c].count ? strategy[c].data[i] : 0.0f;
        if (sigma > epsilon) {
          ++played;
          continue;
        }
        stats.dominated[s] += g;
        if (reachable) stats.reachable_dominated[s] += g;
        // Divided by n so that weights can be the denominator: in the example above the two
        // actions add 0.5 each, 1.0 of 1.5 or 66.7%.
        stats.weighted_dominated[s] += r * gf / static_cast<float>(n);
      }
      // Three equal actions with epsilon 0.4 leave played at 0: all three are dominated and the
      // hand is not pure.
      if (played == 1) {
        stats.pure[s] += g;
        if (reachable) stats.reachable_pure[s] += g;
        stats.weighted_pure[s] += r * gf;
      }
    }
  }
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Cuts a line after 255 characters; a table row takes 77 while its values fit their columns.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

template <typename T>
std::string IntegerRow(const char* label, const T (&values)[4]) {
  long long total = 0;
  for (int s = 1; s <= 3; ++s) total += values[s];
  return Format("%24s %12lld %12lld %12lld %12lld\n", label, static_cast<long long>(values[1]),
                static_cast<long long>(values[2]), static_cast<long long>(values[3]), total);
}

// The total divides the sums and is no mean of the cells: 1 of 10, 30 of 100 and 0 of 90 give
// 15.5%, not 13.3%. A street without entries divides zero by zero in double, so its cell is a NaN.
template <typename N, typename D>
std::string PercentRow(const char* label, const N (&numerator)[4], const D (&denominator)[4]) {
  double cells[4];
  double sum_numerator = 0, sum_denominator = 0;
  for (int s = 1; s <= 3; ++s) {
    cells[s - 1] = 100.0 * static_cast<double>(numerator[s]) / static_cast<double>(denominator[s]);
    sum_numerator += static_cast<double>(numerator[s]);
    sum_denominator += static_cast<double>(denominator[s]);
  }
  cells[3] = 100.0 * sum_numerator / sum_denominator;
  return Format("%24s %11.1f%% %11.1f%% %11.1f%% %11.1f%%\n", label, cells[0], cells[1], cells[2], cells[3]);
}

}  // namespace

QueryStatus GatherTreeStats(int player, double epsilon, TreeStats& stats) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  RefuseOnMaster("tree statistics");
  if (!AllocateStorageLocked(*tree)) return QueryStatus::kOutOfMemory;
  // Held until return, so all strategies are read between the same two passes.
  const QuerySnapshot snapshot;
  // Reset only after the checks above, so a refused call leaves the caller's stats alone.
  stats = TreeStats{};
  PlayerVectors root;
  for (int p = 0; p < 2; ++p) {
    CopyWeights(root.reach[p], tree->root_ranges.weights[p]);
    CopyWeights(root.range[p], tree->root_ranges.weights[p]);
  }
  StatsWalk walk{*tree, player, epsilon, QueryAveragingBegun(*tree, 0), stats};
  walk.Visit(tree->nodes[0], tree->root_turn, tree->root_river, root, 1);
  return QueryStatus::kOk;
}

QueryStatus TreeStatsReport(int player, double epsilon, std::string& text) {
  TreeStats s;
  const QueryStatus status = GatherTreeStats(player, epsilon, s);
  if (status != QueryStatus::kOk) return status;
  const char* selection = player < 0 ? "OOP+IP" : player == 0 ? "OOP" : "IP";
  text = Format("epsilon %g (%g%%) | %s\n", epsilon, 100 * epsilon, selection);
  text += Format("%24s %12s %12s %12s %12s\n", "stat", "flop", "turn", "river", "total");
  text += IntegerRow("decision nodes", s.decision_nodes);
  text += IntegerRow("canonical decisions", s.canonical_decisions);
  double ratio[4];
  for (int k = 1; k <= 3; ++k)
    ratio[k - 1] = static_cast<double>(s.infosets[k]) / static_cast<double>(s.decision_nodes[k]);
  double infosets = 0, decisions = 0;
  for (int k = 1; k <= 3; ++k) infosets += static_cast<double>(s.infosets[k]), decisions += static_cast<double>(s.decision_nodes[k]);
  ratio[3] = infosets / decisions;
  text += Format("%24s %12g %12g %12g %12g\n", "infosets/decision", ratio[0], ratio[1], ratio[2], ratio[3]);
  text += IntegerRow("infosets", s.infosets);
  text += IntegerRow("infoset-actions", s.infoset_actions);
  // Hands are divided by infosets, actions by infoset-actions and reach-weighted sums by weights,
  // each in its reachable form where the row is.
  text += PercentRow("reachable infosets", s.reachable_infosets, s.infosets);
  text += PercentRow("pure strategies", s.pure, s.infosets);
  text += PercentRow("reachable pure strats", s.reachable_pure, s.reachable_infosets);
  text += PercentRow("weighted pure strats", s.weighted_pure, s.weights);
  text += PercentRow("dominated strategies", s.dominated, s.infoset_actions);
  text += PercentRow("reachable domin strats", s.reachable_dominated, s.reachable_infoset_actions);
  text += PercentRow("weighted domin strats", s.weighted_dominated, s.weights);
  return QueryStatus::kOk;
}

}  // namespace skarvel::engine
