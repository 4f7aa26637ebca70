/*
 * Turns the queue of split subgames into values. RunQueuedSubgames either hands the whole queue to
 * workers or prepares the deals' counters and picks one of three local ways to run the records: by
 * river card, over two NUMA lists, or in one dynamic loop. The last two pass each record through
 * RunRecord, which solves it and counts its deal down, so the thread finishing a deal also sums
 * it. The counters must therefore be set before a team starts. Times measured in one update pass
 * order the records of later ones.
 */
#include "engine/traverse/subgame_scheduler.h"

#include <numa.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

#include "engine/distributed/remote_subgames.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "engine/traverse/cfr_traverse.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/river_card_tasks.h"
#include "engine/traverse/task_support.h"
#include "engine/traverse/team_region.h"

namespace skarvel::engine {

namespace {

int RootCost(const QueuedSubgame* subgame, int traverser) { return subgame->context.node->cost[traverser]; }

// Most expensive first; unmeasured (-1) last; queue order among equals. A deal's
// records share their root and so their cost: sorting runs of equal roots keeps
// each run whole, as sorting the records one by one would.
void SortByCost(std::vector<QueuedSubgame*>& list, int traverser) {
  // Half-open index ranges of neighbours with the same root. With roots A A B B B the runs are
  // (0,2) and (2,5); if A cost 40 and B 90, the list becomes B B B A A.
  std::vector<std::pair<size_t, size_t>> runs;  // first, end
  for (size_t k = 0; k < list.size(); ++k)
    if (k == 0 || list[k]->context.node != list[k - 1]->context.node)
      runs.emplace_back(k, k + 1);
    else
      runs.back().second = k + 1;
  std::stable_sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) {
    return RootCost(list[a.first], traverser) > RootCost(list[b.first], traverser);
  });
  std::vector<QueuedSubgame*> sorted;
  sorted.reserve(list.size());
  for (const auto& [first, end] : runs) sorted.insert(sorted.end(), list.begin() + first, list.begin() + end);
  list = std::move(sorted);
}

// One phase-1 task: the record, and its deal's sums when it was the deal's last.
void RunRecord(SubgameQueue& queue, QueuedSubgame& record) {
  SolveOne(record);
  // fetch_sub returns the count before the decrement, so 1 marks the deal's last record.
  // Acquire-release ordering lets that thread see the values the others wrote. A record that
  // throws never reaches this line, so its deal stays unsummed and the pass fails with the error.
  if (record.deal->unsolved.fetch_sub(1, std::memory_order_acq_rel) == 1) SumDeal(queue, *record.deal);
}

// Records are handed out in list order, so a sorted list starts the long ones early and leaves
// short ones to fill the end. A failing record does not stop the rest.
void RunDynamicLoop(SubgameQueue& queue, const std::vector<QueuedSubgame*>& list, int team) {
  FirstError error;
  const int n = static_cast<int>(list.size());
  RunTeam(team, n, [&](TeamThread& thread) {
#pragma omp for schedule(dynamic, 1) nowait
    for (int i = 0; i < n; ++i) thread.Work([&] { error.Run([&] { RunRecord(queue, *list[i]); }); });
  });
  error.Rethrow();
}

// List of the calling thread's NUMA node (1 when it cannot be determined).
int OwnList(int mode) {
  const int cpu = sched_getcpu();
  // Fake mode treats pairs of processors as nodes: 0 and 1 use list 0, 2 and 3 list 1, 4 and 5
  // list 0 again.
  if (mode == kNumaFake) return cpu < 0 ? 1 : (cpu / 2) & 1;
  const int node = cpu < 0 ? -1 : numa_node_of_cpu(cpu);
  return node < 0 ? 1 : node & 1;
}

void RunSubgamesNUMA(SubgameQueue& queue, const std::vector<QueuedSubgame*>& records, bool update, int traverser,
                     int mode, int team) {
  std::vector<QueuedSubgame*> lists[2];
  for (size_t k = 0; k < records.size(); ++k) {
    const bool worker_share = records[k]->context.tree->registry.role == DealRole::kWorker;
    // Outside a worker the turn card's parity decides, so all records below one turn, river deals
    // included, land in the same list. On a worker the records alternate, so the list lengths
    // differ by at most one.
    const int list = worker_share ? static_cast<int>(k % 2) : (records[k]->context.turn & 1);
    lists[list].push_back(records[k]);
  }
  if (update)
    for (auto& list : lists) SortByCost(list, traverser);
  // Starting at -1, the first fetch_add(1) + 1 gives index 0. Each index is claimed once; a thread
  // that runs past its own list's end goes on to help with the other.
  std::atomic<int> cursors[2] = {-1, -1};
  FirstError error;
  RunTeam(team, static_cast<int64_t>(records.size()), [&](TeamThread& thread) {
    const int own = OwnList(mode);
    for (int p : {own, 1 - own}) {
      const int size = static_cast<int>(lists[p].size());
      for (int i = cursors[p].fetch_add(1) + 1; i < size; i = cursors[p].fetch_add(1) + 1)
        thread.Work([&] { error.Run([&] { RunRecord(queue, *lists[p][i]); }); });
    }
  });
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
      // A reach without data stays without storage; only its hand count is set.
      if (in.HasData()) {
        out.Resize(hands, true);
        out.Gather(in, to_flop);
      }
    };
    gather(c.reach, deal.reach_in);
    if (deal.has_own_reach) gather(c.own_reach, deal.own_reach_in);
    // Declared outside the if so that the lock lasts through the traversal. Where the root has
    // turn mutexes, records of the same root and turn run one after another.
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
  // The context lives on in the record, so its buffers are given back here while this thread's
  // pool is still active.
  c.reach.Release();
  c.own_reach.Release();
  c.values.Release();
  c.best_values.Release();

  if (tree.pass_mode == kUpdatePass) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - start);
    // Records of one root may finish together on several threads, hence the atomic store; the last
    // to store sets the root's cost.
    std::atomic_ref<int32_t>(root.cost[tree.traverser]).store(static_cast<int32_t>(micros.count()),
                                                               std::memory_order_relaxed);
  }
}

void RunPooledTasks(const GameTree& tree, int count, const std::function<void(int)>& task, int team) {
  FirstError error;
  RunTeam(TeamSize(team > 0 ? team : omp_get_max_threads()), count, [&](TeamThread& thread) {
    ActivePoolScope pool(tree, error);
    // Every thread meets the loop; one without a pool skips the tasks it takes (the
    // pass fails with its error).
#pragma omp for schedule(dynamic, 1) nowait
    for (int i = 0; i < count; ++i)
      if (pool.active()) thread.Work([&] { error.Run([&] { task(i); }); });
  });
  // Rethrown only after the team has joined, since an exception must not leave an OpenMP region.
  error.Rethrow();
}

void RunQueuedSubgames() {
  SubgameQueue& queue = CurrentSubgameQueue();
  if (queue.empty()) return;
  const GameTree& tree = *queue.records[0]->context.tree;
  if (SubgamesOnWorkers(tree)) return SendSubgamesToWorkers(queue);
  if (LocalReachQuantization()) QuantizeQueuedReaches(queue);
  const int traverser = tree.traverser;
  const bool update = tree.pass_mode == kUpdatePass;
  std::vector<QueuedSubgame*> list;
  list.reserve(queue.records.size());
  for (const auto& record : queue.records) list.push_back(record.get());
  // Deal objects are reused between passes, so their state is reset here. A deal without records
  // would never be counted down to its last one, so it is summed at once.
  for (auto& deal : queue.deals) {
    deal->summed = false;
    deal->unsolved.store(deal->record_count, std::memory_order_relaxed);
    if (deal->record_count == 0) SumDeal(queue, *deal);
  }

  const int team = TeamSize(omp_get_max_threads());
  if (QueueSolvableByRiverCard(queue)) return SolveQueueByRiverCard(queue, team);
  const int mode = numa_mode.load(std::memory_order_relaxed);
  // numa_available must succeed before other libnuma calls are valid, so it is tested first. With
  // a single node, the plain loop below runs instead.
  if ((mode == kNumaOn && numa_available() != -1 && numa_max_node() >= 1) || mode == kNumaFake) {
    RunSubgamesNUMA(queue, list, update, traverser, mode, team);
    return;
  }
  if (update) SortByCost(list, traverser);
  RunDynamicLoop(queue, list, team);
}

}  // namespace skarvel::engine
