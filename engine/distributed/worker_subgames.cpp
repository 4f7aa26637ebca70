#include "engine/distributed/worker_subgames.h"

#include <omp.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "engine/compression_pair.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/solver_pass.h"
#include "engine/solver_stats.h"
#include "engine/solver_thread.h"
#include "engine/storage_alloc.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/traverse/averaging.h"
#include "engine/distributed/remote_subgames.h"
#include "engine/traverse/subgame_scheduler.h"
#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"

namespace skarvel::engine {

namespace {

using Clock = std::chrono::system_clock;

// The worker's clocks of the current solve; restarted by its first pass.
struct WorkerClock {
  bool started = false;
  Clock::time_point solve_start;
  double cpu_start = 0;
  int64_t subgame_nanoseconds = 0;

  void Restart() {
    started = true;
    solve_start = Clock::now();
    cpu_start = UserCpuSeconds();
    subgame_nanoseconds = 0;
  }
};

WorkerClock& SolveClock() {
  static WorkerClock clock;
  return clock;
}

struct RequestEntry {
  int32_t root = 0;
  FloatBuffer reach;
};

int32_t FlopHandCount(const GameTree& tree) { return static_cast<int32_t>(tree.board_tables->hands.size()); }

// The request's entries, every one checked against the tree: a split root named
// once, a reach of the flop's hand count, nothing after the end mark.
std::vector<RequestEntry> ReadRequest(const GameTree& tree, const std::vector<uint8_t>& bytes) {
  const int32_t hands = FlopHandCount(tree);
  const int32_t node_count = static_cast<int32_t>(tree.nodes.size());
  std::vector<RequestEntry> entries;
  std::vector<uint8_t> named(node_count, 0);
  std::vector<uint16_t> scratch(hands);
  storage::MemoryReader reader(bytes);
  try {
    for (;;) {
      const int32_t root = reader.ReadValue<int32_t>();
      if (root == -1) break;
      if (root < 0 || root >= node_count || !IsSubgameRoot(tree, root) || named[root])
        throw RemoteSolveError("request names no split root of the tree");
      named[root] = 1;
      const int16_t n = reader.ReadValue<int16_t>();
      if (n != hands && n != -hands) throw RemoteSolveError("request reach does not fit the tree");
      RequestEntry& entry = entries.emplace_back();
      entry.root = root;
      entry.reach = FloatBuffer(hands);
      if (n > 0) {
        reader.ReadBytes(scratch.data(), sizeof(uint16_t) * scratch.size());
        entry.reach.Resize(hands, false);
        for (int32_t i = 0; i < hands; ++i) entry.reach.data[i] = DequantizeReach(scratch[i]);
      }
    }
  } catch (const storage::IOException&) {
    throw RemoteSolveError("request ends early");
  }
  if (reader.Remaining() != 0) throw RemoteSolveError("request goes on after its end");
  return entries;
}

// Queues this worker's subgames of every entry (its turn cards in ascending order)
// sharing the entry's reach; entries without one of its subgames get no deal.
// Returns each entry's deal, or null.
std::vector<DealBuffers*> QueueOwnSubgames(GameTree& tree, std::vector<RequestEntry>& entries, bool best_response) {
  SubgameQueue& queue = CurrentSubgameQueue();
  const SubgameRegistry& registry = CurrentSubgameRegistry();
  const int32_t me = WorkerIndex();
  const int32_t turns = static_cast<int32_t>(tree.board_tables->turns.size());
  std::vector<DealBuffers*> deals;
  for (RequestEntry& entry : entries) {
    DealBuffers* deal = nullptr;
    for (int32_t t = 0; t < turns; ++t) {
      if (!registry.WorkerOwnsRoot(me, entry.root, t)) continue;
      if (deal == nullptr) {
        deal = &queue.AddDeal();
        deal->reach_in = std::move(entry.reach);
        deal->value_count = FlopHandCount(tree);
        deal->has_best_values = best_response;
        deal->first_record = static_cast<int32_t>(queue.records.size());
      }
      QueuedSubgame& record = queue.AddRecord();
      record.context = TraversalContext(&tree, &tree.nodes[entry.root], t, -1);
      record.deal = deal;
      deal->record_count += 1;
    }
    deals.push_back(deal);
  }
  return deals;
}

// The summed values of a deal's records in queue order (as phase 2 sums them), or
// zeros without data when the worker has none of the entry's subgames.
void WriteSum(storage::MemoryWriter& writer, const DealBuffers* deal, int32_t hands, bool best) {
  if (deal == nullptr) {
    writer.WriteValue<int32_t>(-hands);
    return;
  }
  const FloatBuffer& sum = best ? deal->best_values_sum : deal->values_sum;
  if (!deal->summed || sum.count != hands || !sum.HasData())
    throw RemoteSolveError("a subgame of the pass was not solved");
  writer.WriteValue<int32_t>(hands);
  writer.WriteBytes(sum.data, sizeof(float) * static_cast<size_t>(hands));
}

// Runs the pass under solver_mutex and writes the reply.
std::vector<uint8_t> RunWorkerPass(GameTree& tree, PassMode mode, int traverser, std::vector<RequestEntry>& entries) {
  std::lock_guard lock(solver_mutex);
  SubgameQueue& queue = CurrentSubgameQueue();
  struct QueueCleanup {
    ~QueueCleanup() { CurrentSubgameQueue().Clear(); }
  } cleanup;
  queue.Clear();
  tree.pass_mode = mode;
  tree.ev_target = nullptr;
  tree.traverser = traverser;
  eval::EnsureThreadPool(FlopHandCount(tree));
  tree.phase = 1;
  const bool best_response = mode == kBestResponsePass;
  const std::vector<DealBuffers*> deals = QueueOwnSubgames(tree, entries, best_response);

  const Clock::time_point start = Clock::now();
  RunQueuedSubgames();
  SolveClock().subgame_nanoseconds +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();

  storage::MemoryWriter writer;
  const int32_t hands = FlopHandCount(tree);
  for (const DealBuffers* deal : deals) {
    WriteSum(writer, deal, hands, false);
    if (best_response) WriteSum(writer, deal, hands, true);
  }
  return writer.TakeBytes();
}

void ReportWorkerProgress(const GameTree& tree) {
  WorkerClock& clock = SolveClock();
  SolverStats stats;
  stats.iteration = tree.iterations;
  AppendStats(stats);
  SetSolverCpuSeconds(UserCpuSeconds() - clock.cpu_start);
  const int64_t solve_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clock.solve_start).count();
  const int64_t subgame_ms = clock.subgame_nanoseconds / 1000000;
  ReportIterationStats(solve_ms > 0 ? static_cast<double>(subgame_ms) / static_cast<double>(solve_ms) : 0.0);
}

}  // namespace

uint64_t MaxSubgameRequestBytes() {
  if (game_tree == nullptr || !game_tree->board_tables) return 0;
  const uint64_t roots = static_cast<uint64_t>(CurrentSubgameRegistry().subgame_root_count);
  const uint64_t hands = static_cast<uint64_t>(FlopHandCount(*game_tree));
  return roots * (sizeof(int32_t) + sizeof(int16_t) + sizeof(uint16_t) * hands) + sizeof(int32_t);
}

std::vector<uint8_t> WorkerTraverseSubgames(int flag, int traverser, const std::vector<uint8_t>& request) {
  if (!IsWorker()) throw RemoteSolveError("this process is no worker");
  if (!TreeMatchesWorkerIdentity()) throw RemoteSolveError("no tree built since init_worker");
  GameTree& tree = *game_tree;
  if (tree.nodes[0].street != 1) throw RemoteSolveError("only flop trees can be solved on workers");
  if ((tree.flags & kIncompleteTree) || tree.forgotten_street >= 0)
    throw RemoteSolveError("the tree has forgotten streets");
  if (SolverIsRunning()) throw RemoteSolveError("a solver runs in this process");
  std::vector<RequestEntry> entries = ReadRequest(tree, request);
  if (!EnsureStorageAllocated(tree)) throw RemoteSolveError("out of memory");

  WorkerClock& clock = SolveClock();
  if (!clock.started) clock.Restart();
  omp_set_num_threads(GetSolverThreads());
  const PassMode mode = flag == 0 ? kUpdatePass : kBestResponsePass;
  if (mode == kUpdatePass) {
    if (tree.iterations == 0 && traverser == 1) {
      // The first pass of a solve sets the averaging delay as the master's go did:
      // a go forwarded from a script reaches the worker only after it ran.
      clock.Restart();
      averaging_delay.store(ChooseAveragingDelay(tree));
    }
    tree.update_sums = RiverSumsUpdated(tree.river_mode, tree.iterations);
  }

  std::vector<uint8_t> reply = RunWorkerPass(tree, mode, traverser, entries);

  if (mode == kUpdatePass && traverser == 0) {
    std::lock_guard lock(solver_mutex);
    tree.iterations += 1;
    tree.flags &= ~kNewTree;
    current_iteration.store(tree.iterations, std::memory_order_relaxed);
  } else if (mode == kBestResponsePass && traverser == 0) {
    ReportWorkerProgress(tree);
  }
  return reply;
}

}  // namespace skarvel::engine
