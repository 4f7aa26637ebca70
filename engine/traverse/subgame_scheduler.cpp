#include "engine/traverse/subgame_scheduler.h"

#include <numa.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

#include "engine/settings.h"
#include "engine/subgame_registry.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/remote_subgames.h"

namespace skarvel::engine {

namespace {

// Keeps the first exception thrown on any thread of a parallel region.
class FirstError {
 public:
  template <typename Body>
  void Run(Body body) {
    try {
      body();
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
  void Rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

// Makes the thread's pool the active one for the life of the object.
class ActivePoolScope {
 public:
  explicit ActivePoolScope(const GameTree& tree) {
    eval::EnsureThreadPool(static_cast<int32_t>(tree.board_tables->hands.size()));
    eval::SetActivePool(eval::ThreadPool());
  }
  ~ActivePoolScope() { eval::SetActivePool(nullptr); }
};

int RootCost(const QueuedSubgame* subgame, int traverser) { return subgame->context.node->cost[traverser]; }

// Most expensive first; unmeasured (-1) last; queue order among equals.
void SortByCost(std::vector<QueuedSubgame*>& list, int traverser) {
  std::stable_sort(list.begin(), list.end(), [traverser](const QueuedSubgame* a, const QueuedSubgame* b) {
    return RootCost(a, traverser) > RootCost(b, traverser);
  });
}

void RunDynamicLoop(const std::vector<QueuedSubgame*>& list) {
  FirstError error;
  const int n = static_cast<int>(list.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; ++i) error.Run([&] { SolveOne(*list[i]); });
  error.Rethrow();
}

// List of the calling thread's NUMA node (1 when it cannot be determined).
int OwnList(int mode) {
  const int cpu = sched_getcpu();
  if (mode == kNumaFake) return cpu < 0 ? 1 : (cpu / 2) & 1;
  const int node = cpu < 0 ? -1 : numa_node_of_cpu(cpu);
  return node < 0 ? 1 : node & 1;
}

void RunSubgamesNUMA(const std::vector<QueuedSubgame*>& queue, bool update, int traverser, int mode) {
  std::vector<QueuedSubgame*> lists[2];
  for (size_t k = 0; k < queue.size(); ++k) {
    const int list = IsWorker() ? static_cast<int>(k % 2) : (queue[k]->context.turn & 1);
    lists[list].push_back(queue[k]);
  }
  if (update)
    for (auto& list : lists) SortByCost(list, traverser);
  std::atomic<int> cursors[2] = {-1, -1};
  FirstError error;
#pragma omp parallel
  {
    const int own = OwnList(mode);
    for (int p : {own, 1 - own}) {
      const int size = static_cast<int>(lists[p].size());
      for (int i = cursors[p].fetch_add(1) + 1; i < size; i = cursors[p].fetch_add(1) + 1)
        error.Run([&] { SolveOne(*lists[p][i]); });
    }
  }
  error.Rethrow();
}

}  // namespace

void SolveOne(QueuedSubgame& subgame) {
  const auto start = std::chrono::system_clock::now();
  TraversalContext& c = subgame.context;
  GameTree& tree = *c.tree;
  GameNode& root = *c.node;
  DealBuffers& deal = *subgame.deal;
  ActivePoolScope pool(tree);

  if (c.river < 0) {
    const cards::TurnTables& turn = c.Turn();
    const int hands = static_cast<int>(turn.hands.size());
    const int16_t* to_flop = turn.copy_maps[0].data();
    auto gather = [&](FloatBuffer& out, const FloatBuffer& in) {
      out.count = hands;
      if (in.HasData()) {
        out.Resize(hands, true);
        out.Gather(in, to_flop);
      }
    };
    gather(c.reach, deal.reach_in);
    if (deal.has_own_reach) gather(c.own_reach, deal.own_reach_in);
    std::unique_lock<std::mutex> turn_lock;
    if (root.turn_mutexes) turn_lock = std::unique_lock(root.turn_mutexes[c.turn]);
    CFRTraverse(c);
  } else {
    const cards::RiverTables& river = c.River();
    RestrictReach(river, c.reach, deal.reach_in);
    if (deal.has_own_reach) RestrictReach(river, c.own_reach, deal.own_reach_in);
    CFRTraverse(c);
  }
  // Unpooled copies: phase 2 reads and releases them on the pass's thread.
  subgame.values.CopyFrom(c.values);
  if (deal.has_best_values) subgame.best_values.CopyFrom(c.best_values);
  c.reach.Release();
  c.own_reach.Release();
  c.values.Release();
  c.best_values.Release();

  if (tree.pass_mode == kUpdatePass) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - start);
    std::atomic_ref<int32_t>(root.cost[tree.traverser]).store(static_cast<int32_t>(micros.count()),
                                                               std::memory_order_relaxed);
  }
}

void RunSubgameTasks(const GameTree& tree, int count, const std::function<void(int)>& task) {
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < count; ++i)
    error.Run([&] {
      ActivePoolScope pool(tree);
      task(i);
    });
  error.Rethrow();
}

void RunQueuedSubgames() {
  SubgameQueue& queue = CurrentSubgameQueue();
  if (queue.empty()) return;
  if (HasWorkers()) return SendSubgamesToWorkers(queue);
  if (LocalReachQuantization()) QuantizeQueuedReaches(queue);
  const GameTree& tree = *queue.records[0]->context.tree;
  const int traverser = tree.traverser;
  const bool update = tree.pass_mode == kUpdatePass;
  std::vector<QueuedSubgame*> list;
  list.reserve(queue.records.size());
  for (const auto& record : queue.records) list.push_back(record.get());

  const int mode = numa_mode.load(std::memory_order_relaxed);
  if ((mode == kNumaOn && numa_available() != -1 && numa_max_node() >= 1) || mode == kNumaFake) {
    RunSubgamesNUMA(list, update, traverser, mode);
    return;
  }
  if (update) SortByCost(list, traverser);
  RunDynamicLoop(list);
}

}  // namespace skarvel::engine
