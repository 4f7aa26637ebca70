#include "engine/distributed/worker_subgames.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "engine/distributed/dealt_storage.h"
#include "engine/distributed/subgame_payloads.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/solver_pass.h"
#include "engine/solver_stats.h"
#include "engine/solver_thread.h"
#include "engine/split_subgames.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/pass_runner.h"
#include "engine/traverse/range_kernels.h"
#include "engine/traverse/subgame_scheduler.h"
#include "storage/io/binary_writer.h"
#include "storage/io/payload_compression.h"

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

int32_t FlopHandCount(const GameTree& tree) { return static_cast<int32_t>(tree.board_tables->hands.size()); }

// The reach into a turn root this worker has subgames of adds into the root's
// split entry as the master's upper tree adds it into its own: solve_all_splits
// turns re-solves the worker's subgames from it.
void AccumulateTurnRootReach(GameTree& tree, const RequestEntry& entry) {
  GameNode& root = tree.nodes[entry.root];
  if (!root.IsDecision() || root.street != kTurnStreet || !root.split_states) return;
  AccumulateSplitReach(root.split_states[0], 1 - tree.traverser, entry.reach, SplitReachWeight(tree));
}

// Queues this worker's subgames of every entry (its turn cards in ascending order)
// sharing the entry's reach; entries without one of its subgames get no deal.
// Returns each entry's deal, or null.
std::vector<DealBuffers*> QueueOwnSubgames(GameTree& tree, std::vector<RequestEntry>& entries, bool best_response) {
  SubgameQueue& queue = CurrentSubgameQueue();
  const SubgameRegistry& registry = tree.registry;
  const int32_t me = registry.worker_index;
  const int32_t turns = static_cast<int32_t>(tree.board_tables->turns.size());
  std::vector<DealBuffers*> deals;
  for (RequestEntry& entry : entries) {
    DealBuffers* deal = nullptr;
    for (int32_t t = 0; t < turns; ++t) {
      if (!registry.WorkerOwnsRoot(me, entry.root, t)) continue;
      if (deal == nullptr) {
        if (!best_response) AccumulateTurnRootReach(tree, entry);
        deal = &queue.AddDeal();
        deal->reach_in = std::move(entry.reach);
        deal->value_count = FlopHandCount(tree);
        deal->has_best_values = best_response;
        deal->first_record = static_cast<int32_t>(queue.records.size());
      }
      queue.AddRecord(&tree, &tree.nodes[entry.root], t, -1, deal);
      deal->record_count += 1;
    }
    deals.push_back(deal);
  }
  return deals;
}

// Runs the pass under solver_mutex and writes the reply.
std::vector<uint8_t> RunWorkerPass(GameTree& tree, PassMode mode, int traverser, std::vector<RequestEntry>& entries) {
  std::lock_guard lock(solver_mutex);
  PassRunner pass(tree, {mode, traverser, nullptr});
  const bool best_response = mode == kBestResponsePass;
  std::vector<DealBuffers*> deals;
  pass.RunSubgamePhase([&] {
    deals = QueueOwnSubgames(tree, entries, best_response);
    const Clock::time_point start = Clock::now();
    RunQueuedSubgames();
    SolveClock().subgame_nanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  });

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

// Throws RemoteSolveError unless this process is a worker whose tree was built
// since init_worker.
void CheckWorkerTree() {
  if (!IsWorker()) throw RemoteSolveError("this process is no worker");
  if (!TreeMatchesWorkerIdentity()) throw RemoteSolveError(std::string(kNoWorkerTreeText));
}

}  // namespace

std::vector<uint8_t> WorkerTraverseSubgames(int flag, int traverser, const std::vector<uint8_t>& compressed_request,
                                            std::string_view master_digest) {
  CheckWorkerTree();
  // Before anything here changes: a worker out of step says so, whatever else it lacks.
  CheckMasterDigest(master_digest);
  const std::vector<uint8_t> request = storage::DecompressBytes(compressed_request, MaxSubgameRequestBytes());
  GameTree& tree = *game_tree;
  if (tree.nodes[0].street != 1) throw RemoteSolveError("only flop trees can be solved on workers");
  if ((tree.flags & kIncompleteTree) || tree.forgotten_street >= 0)
    throw RemoteSolveError("the tree has forgotten streets");
  if (SolverIsRunning()) throw RemoteSolveError("a solver runs in this process");
  std::vector<RequestEntry> entries = DecodeSubgameRequest(tree, request);
  if (!EnsureStorageAllocated(tree)) throw RemoteSolveError("out of memory");
  // What the storages hold, looked at: a worker that holds other subgames than its
  // deal's says so before it answers.
  CheckStorageFollowsDeal(tree);

  WorkerClock& clock = SolveClock();
  if (!clock.started) clock.Restart();
  const SolverThreadsInForce threads;
  const PassMode mode = flag == 0 ? kUpdatePass : kBestResponsePass;
  if (mode == kUpdatePass) {
    if (tree.iterations == 0 && traverser == 1) {
      // The first pass of a solve sets the averaging delay as the master's go did:
      // a go forwarded from a script reaches the worker only after it ran.
      clock.Restart();
      tree.averaging_delay = ChooseAveragingDelay(tree);
    }
    tree.update_sums = RiverSumsUpdated(tree);
  }

  std::vector<uint8_t> reply = RunWorkerPass(tree, mode, traverser, entries);
  if (mode == kUpdatePass) tree.updates += 1;

  if (mode == kUpdatePass && traverser == 0) {
    EndSolveIteration(tree);
  } else if (mode == kBestResponsePass && traverser == 0) {
    ReportWorkerProgress(tree);
  }
  return reply;
}

}  // namespace skarvel::engine
