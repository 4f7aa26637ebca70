/*
 * Deals pairs of subgame root and turn record to workers by a greedy pass, and answers which
 * process holds a given subgame. The setters record this process's part and raise a generation
 * count; DealSubgames copies both into the tree's registry. From then on ownership is read from
 * that copy, and comparing generations shows whether it is still current. The deal depends on
 * nothing but the tree and the weights, so the sort, its ties and the choice of worker must stay
 * the same in all processes that take part.
 */
#include "engine/distributed/subgame_registry.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "cards/tree_board.h"
#include "engine/tree_build_error.h"

namespace skarvel::engine {

namespace {

// Written on the command thread only, and never while a solve runs (init_worker,
// connect_to_workers and the drop of a lost worker are refused then); the flags
// and the generation are read by the passes, so they are atomics all the same.
struct WorkerIdentity {
  std::atomic<bool> worker_mode{false};  // set up by init_worker
  std::atomic<bool> has_workers{false};  // a master with at least one worker
  // Stays -1 on a master; AssignmentWeights hands out the weights below for either part.
  int32_t index = -1;
  std::vector<double> weights;
  // Raised by each of the three setters, even when the new values equal the old ones, so a
  // repeated call also makes an earlier tree stale.
  std::atomic<uint64_t> generation{0};
};

WorkerIdentity& Identity() {
  static WorkerIdentity identity;
  return identity;
}

// One subgame waiting to be dealt: the ordinal goes into the worker's list, the root into its key
// set.
struct Candidate {
  int64_t cost;
  int32_t turn_index;
  int32_t root;
  int32_t ordinal;
};

// Terminal nodes in every node's subtree. Children follow their parents in the
// node vector, so one backward pass sums them.
std::vector<int64_t> TerminalCounts(const GameTree& tree) {
  // A decision with one terminal child and one decision child that has two terminals counts 1 + 2
  // = 3. A terminal root counts itself as 1, so its cost is not zero for lack of children.
  std::vector<int64_t> counts(tree.nodes.size(), 0);
  for (size_t i = tree.nodes.size(); i-- > 0;) {
    const GameNode& node = tree.nodes[i];
    if (!node.IsDecision()) {
      counts[i] = 1;
      continue;
    }
    for (int32_t child : node.children) counts[i] += counts[child];
  }
  return counts;
}

}  // namespace

// Terminal nodes, flop nodes and indices out of range all give 0. Looked up as a root, 0 is in a
// worker's keys only when the tree itself starts on street 2 or later.
int32_t SubgameRegistry::RootOf(int32_t node) const {
  if (node < 0 || node >= static_cast<int32_t>(subgame_root_of_node.size())) return 0;
  const int32_t root = subgame_root_of_node[node];
  return root >= 0 ? root : 0;
}

bool SubgameRegistry::WorkerOwns(int32_t worker, int32_t node, int32_t turn_index) const {
  if (worker < 0 || worker >= static_cast<int32_t>(worker_subgame_keys.size())) return false;
  return worker_subgame_keys[worker].count(SubgameKey{turn_index, RootOf(node)}) != 0;
}

// Takes the root as given: passing a terminal root through RootOf would turn it into 0 and miss
// its key.
bool SubgameRegistry::WorkerOwnsRoot(int32_t worker, int32_t root, int32_t turn_index) const {
  if (worker < 0 || worker >= static_cast<int32_t>(worker_subgame_keys.size())) return false;
  return worker_subgame_keys[worker].count(SubgameKey{turn_index, root}) != 0;
}

bool SubgameRegistry::IsLocal(int32_t node, int32_t turn_index) const {
  switch (role) {
    case DealRole::kAlone: return true;
    case DealRole::kMaster: return false;
    case DealRole::kWorker: return WorkerOwns(worker_index, node, turn_index);
  }
  return false;
}

// Looking at the parent alone is enough: a node of street 3 under one of street 1 is a root, under
// one of street 2 it already belongs to a subgame.
bool IsSubgameRoot(const GameTree& tree, int32_t node) {
  const GameNode& record = tree.nodes[node];
  return record.street >= 2 && (record.parent < 0 || tree.nodes[record.parent].street < 2);
}

bool IsRiverRoot(const GameTree& tree, int32_t node) {
  const GameNode& record = tree.nodes[node];
  return record.IsDecision() && record.street == 3 && (record.parent < 0 || tree.nodes[record.parent].street <= 2);
}

SubgameRegistry AssignSubgamesToWorkers(const GameTree& tree, const std::vector<double>& weights) {
  SubgameRegistry registry;
  const int32_t node_count = static_cast<int32_t>(tree.nodes.size());
  const int32_t worker_count = static_cast<int32_t>(weights.size());
  const cards::BoardTables& tables = *tree.board_tables;
  const int32_t turn_count = static_cast<int32_t>(tables.turns.size());

  // Roots in tree order (the node vector is in depth-first order, children in
  // action order), and for every decision node below a root that root.
  registry.subgame_root_of_node.assign(node_count, -1);
  std::vector<int32_t> roots;
  for (int32_t i = 0; i < node_count; ++i) {
    const GameNode& node = tree.nodes[i];
    int32_t root = -1;
    if (IsSubgameRoot(tree, i)) {
      root = i;
      roots.push_back(i);
    } else if (node.parent >= 0 && tree.nodes[node.parent].street >= 2) {
      // Parents precede their children in the vector, so the parent's entry is already filled in.
      root = registry.subgame_root_of_node[node.parent];
    }
    if (node.IsDecision()) registry.subgame_root_of_node[i] = root;
  }
  registry.subgame_root_count = static_cast<int32_t>(roots.size());

  registry.worker_subgame_lists.assign(worker_count, {});
  registry.worker_subgame_keys.assign(worker_count, {});
  registry.worker_river_keys.assign(worker_count, {});
  // Comes after the root map and the root count, which are thus set without workers too, and
  // before the limits, which then do not apply.
  if (worker_count == 0) return registry;
  // The lists store the ordinal in 16 bits and the turn record in 8; these two checks keep the
  // narrowing casts below from losing anything.
  if (registry.subgame_root_count > kMaxSubgameRoots)
    throw TreeBuildError("too many subgames for the workers");
  if (turn_count > kMaxSubgameTurns) throw TreeBuildError("too many turn cards for the workers");

  const std::vector<int64_t> terminals = TerminalCounts(tree);
  std::vector<Candidate> candidates;
  candidates.reserve(roots.size() * turn_count);
  // Roots outside and turns inside: this order is what the stable sort keeps among equal costs. A
  // root with 40 terminals under a turn with 44 rivers costs 40 * 44 = 1760.
  for (int32_t ordinal = 0; ordinal < registry.subgame_root_count; ++ordinal) {
    const int32_t root = roots[ordinal];
    for (int32_t t = 0; t < turn_count; ++t)
      candidates.push_back({terminals[root] * static_cast<int64_t>(tables.turns[t].rivers.size()), t, root, ordinal});
  }
  std::vector<size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return candidates[a].cost > candidates[b].cost; });

  std::vector<double> loads(worker_count, 0.0);
  for (size_t position : order) {
    const Candidate& candidate = candidates[position];
    // min_element returns the first of equal loads, so ties go to the lowest index. With weights 1
    // and 2 the loads grow by 1 and 0.5, and the first six subgames go to workers 0, 1, 1, 0, 1,
    // 1. Cost decides the order of dealing but is not part of the load.
    const int32_t worker = static_cast<int32_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
    registry.worker_subgame_lists[worker].push_back(
        {static_cast<int16_t>(candidate.ordinal), static_cast<uint8_t>(candidate.turn_index)});
    loads[worker] += 1.0 / weights[worker];
    registry.worker_subgame_keys[worker].insert({candidate.turn_index, candidate.root});
  }

  // Runs after the deal is complete, since WorkerOwns reads the subgame keys. Each pair was dealt
  // once, so a river key ends up with one worker at most.
  for (int32_t i = 0; i < node_count; ++i) {
    if (!IsRiverRoot(tree, i)) continue;
    for (int32_t t = 0; t < turn_count; ++t)
      for (int32_t w = 0; w < worker_count; ++w)
        if (registry.WorkerOwns(w, i, t)) registry.worker_river_keys[w].insert({t, i});
  }
  return registry;
}

// Leaves has_workers as it is; should both flags be set, DealSubgames lets worker mode win.
void SetWorkerIdentity(int32_t index, std::vector<double> weights) {
  WorkerIdentity& identity = Identity();
  identity.worker_mode = true;
  identity.index = index;
  identity.weights = std::move(weights);
  ++identity.generation;
}

void SetMasterWorkers(std::vector<double> weights) {
  WorkerIdentity& identity = Identity();
  // Must read the weights before the next line moves them away.
  identity.has_workers = !weights.empty();
  identity.weights = std::move(weights);
  ++identity.generation;
}

void ResetWorkerIdentity() {
  WorkerIdentity& identity = Identity();
  identity.worker_mode = false;
  identity.has_workers = false;
  identity.index = -1;
  identity.weights.clear();
  ++identity.generation;
}

bool IsWorker() { return Identity().worker_mode; }
bool HasWorkers() { return Identity().has_workers; }
bool SubgamesOnWorkers(const GameTree& tree) { return tree.registry.role == DealRole::kMaster; }
bool SubgamesOnWorkers() {
  const GameTree* tree = game_tree;
  return tree != nullptr ? SubgamesOnWorkers(*tree) : HasWorkers();
}
int32_t WorkerIndex() { return Identity().index; }
uint64_t WorkerIdentityGeneration() { return Identity().generation; }

bool TreeMatchesWorkerIdentity() {
  const GameTree* tree = game_tree;
  return tree != nullptr && tree->registry.identity_generation == Identity().generation;
}

// A tree built alone is refused once workers connect, and one dealt to workers is refused after
// they are gone. A tree built alone before workers came and went is stale by generation yet still
// allowed, as all its subgames are local.
bool TreeDealtForOtherWorkers() {
  const GameTree* tree = game_tree;
  if (tree == nullptr || TreeMatchesWorkerIdentity()) return false;
  return HasWorkers() || tree->registry.role == DealRole::kMaster;
}

std::vector<double> AssignmentWeights() {
  const WorkerIdentity& identity = Identity();
  return identity.worker_mode || identity.has_workers ? identity.weights : std::vector<double>{};
}

// The tree's board tables must be built by now, as the deal counts their turns and rivers.
SubgameRegistry DealSubgames(const GameTree& tree) {
  const WorkerIdentity& identity = Identity();
  SubgameRegistry registry = AssignSubgamesToWorkers(tree, AssignmentWeights());
  registry.role = identity.worker_mode ? DealRole::kWorker : identity.has_workers ? DealRole::kMaster : DealRole::kAlone;
  registry.worker_index = identity.worker_mode ? identity.index : -1;
  registry.identity_generation = identity.generation;
  return registry;
}

bool IsLocalSubgame(const GameTree& tree, int32_t node, int32_t turn_index) {
  return tree.registry.IsLocal(node, turn_index);
}

int32_t FindSubgameWorker(const GameTree& tree, int32_t node, int32_t turn_card, int32_t river_card) {
  if (!SubgamesOnWorkers(tree) || turn_card < 0 || !tree.board_tables) return -1;
  // Keys hold turn records, not cards, so the card is translated first, under the tree's own
  // isomorphism flag.
  const cards::BoardIndices indices = cards::LookupBoardIndices(
      *tree.board_tables, tree.flop_mask, (tree.flags & kIsomorphismOn) != 0, turn_card, river_card);
  if (indices.turn < 0) return -1;
  const SubgameRegistry& registry = tree.registry;
  for (int32_t w = 0; w < static_cast<int32_t>(registry.worker_subgame_keys.size()); ++w)
    if (registry.WorkerOwns(w, node, indices.turn)) return w;
  return -1;
}

}  // namespace skarvel::engine
