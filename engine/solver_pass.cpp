#include "engine/solver_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/compression_pair.h"
#include "engine/pass_profile.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/pass_runner.h"

namespace skarvel::engine {

constinit std::recursive_mutex solver_mutex;

namespace {

// QuerySnapshots waiting for solver_mutex. A mutex that the solver thread releases
// and takes again at once would seldom go to a thread that waits for it.
constinit std::atomic<int> waiting_queries{0};

struct WaitingQuery {
  WaitingQuery() { waiting_queries.fetch_add(1); }
  ~WaitingQuery() { waiting_queries.fetch_sub(1); }
};

void LetWaitingQueriesIn() {
  while (waiting_queries.load() > 0) std::this_thread::yield();
}

// A copy of a range's weights, unpooled.
FloatBuffer RangeBuffer(const std::vector<float>& weights) {
  FloatBuffer out;
  out.count = static_cast<int32_t>(weights.size());
  out.EnsureAllocated(false);
  std::copy(weights.begin(), weights.end(), out.data);
  return out;
}

// sum of values[i] x weights[i], accumulated in float.
double WeightedSum(const FloatBuffer& values, const std::vector<float>& weights) {
  if (!values.HasData()) return 0.0;
  const size_t n = std::min(static_cast<size_t>(values.count), weights.size());
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum = values.data[i] * weights[i] + sum;
  return sum;
}

}  // namespace

QuerySnapshot::QuerySnapshot() {
  const WaitingQuery waiting;
  solver_mutex.lock();
}

QuerySnapshot::~QuerySnapshot() { solver_mutex.unlock(); }

PassResult RunPass(GameTree& tree, int traverser, PassMode mode) {
  LetWaitingQueriesIn();
  std::lock_guard lock(solver_mutex);
  return RunPassLocked(tree, traverser, mode);
}

PassResult RunPassLocked(GameTree& tree, int traverser, PassMode mode) {
  if (!tree.storage_allocated) throw std::runtime_error("the tree's storage is not allocated");
  const auto start = std::chrono::steady_clock::now();
  const double start_cpu = ThreadCpuSeconds();
  PassRunner pass(tree, {mode, traverser, nullptr});
  TraversalContext root(&tree, &tree.nodes[0], tree.root_turn, tree.root_river);
  pass.RunPhases(root, FloatBuffer(), RangeBuffer(tree.root_ranges.weights[1 - traverser]));
  // Counted under the hold on the tree, so that no query sees workers ahead.
  if (mode == kUpdatePass) tree.updates += 1;

  const std::vector<float>& own = tree.root_ranges.normalised[traverser];
  PassResult result;
  result.value = WeightedSum(root.values, own);
  result.best_response = WeightedSum(root.best_values, own);
  AddPassSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 ThreadCpuSeconds() - start_cpu);
  return result;
}

bool RiverSumsUpdated(int river_mode, int iterations, int averaging_delay) {
  if (river_mode <= 0) return true;
  const int x = iterations - averaging_delay - 1;
  return x >= 0 && (x < 7 || x % 7 == 0);
}

bool RiverSumsUpdated(const GameTree& tree) {
  return RiverSumsUpdated(tree.river_mode, tree.iterations, tree.averaging_delay);
}

IterationResult RunIteration(GameTree& tree) {
  const int width = ProgressInterval();
  tree.update_sums = RiverSumsUpdated(tree);
  const double value_ip = RunPass(tree, 1, kUpdatePass).value;
  DrawProgressBar(tree.iterations % width + 1, false, width);
  // The last pass and the iteration's end under one hold of the mutex: workers count
  // the iteration as that pass ends on them, and no query or results pass may see
  // this process's count behind theirs.
  LetWaitingQueriesIn();
  std::lock_guard lock(solver_mutex);
  const double value_oop = RunPassLocked(tree, 0, kUpdatePass).value;
  DrawProgressBar(tree.iterations % width + 1, true, width);
  EndSolveIteration(tree);
  return {(value_oop + value_ip) * 0.5, value_ip, value_oop};
}

void AdvanceIteration(GameTree& tree) {
  tree.iterations += 1;
  tree.storage_iteration.store(tree.iterations, std::memory_order_relaxed);
}

void EndSolveIteration(GameTree& tree) {
  std::lock_guard lock(solver_mutex);
  AdvanceIteration(tree);
  tree.flags &= ~kNewTree;
}

void MarkResultsStale() {
  std::lock_guard lock(solver_mutex);
  if (game_tree != nullptr) game_tree->results_iteration = -1;
}

double Exploitability(const PassResult& oop, const PassResult& ip) {
  return ((oop.best_response - (oop.value + ip.value)) + ip.best_response) * 0.5;
}

bool UpdateResults(GameTree& tree) {
  std::lock_guard lock(solver_mutex);
  return UpdateResultsLocked(tree);
}

bool UpdateResultsLocked(GameTree& tree) {
  if (tree.results_iteration == tree.iterations) return true;
  if (!EnsureStorageAllocated(tree)) return false;
  const PassResult ip = RunPassLocked(tree, 1, kBestResponsePass);
  tree.results[2] = ip.best_response;
  tree.results[3] = ip.value;
  const PassResult oop = RunPassLocked(tree, 0, kBestResponsePass);
  tree.results[0] = oop.best_response;
  tree.results[1] = oop.value;
  tree.exploitability = Exploitability(oop, ip);
  tree.mean_value = (oop.value + ip.value) * 0.5;
  tree.results_iteration = tree.iterations;
  return true;
}

}  // namespace skarvel::engine
