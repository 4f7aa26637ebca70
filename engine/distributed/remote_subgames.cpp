/*
 * Runs a pass's queued subgames on the workers: it checks that the pass may go out, sends one
 * request through the installed transport and adds the replies to the queue. The transport must be
 * installed before the first pass. The quantization functions give local reaches the same rounding
 * that a request gives them.
 */
#include "engine/distributed/remote_subgames.h"

#include <atomic>

#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"

namespace skarvel::engine {

namespace {

// constinit sets the value before any dynamic initialisation, so a transport installed by a static
// initialiser is not overwritten.
constinit std::atomic<WorkerTransport> installed_transport{nullptr};
constinit std::atomic<bool> local_quantization{false};

}  // namespace

void SetWorkerTransport(WorkerTransport transport) { installed_transport.store(transport); }

// The queue must hold at least one record, as the first one supplies the tree. Everything that can
// refuse the pass on this side is tested before the transport is called.
void SendSubgamesToWorkers(SubgameQueue& queue) {
  const GameTree& tree = *queue.records[0]->context.tree;
  if (tree.pass_mode == kEvPass) throw RemoteSolveError("values at a node are not available with workers");
  if (!TreeMatchesWorkerIdentity()) throw RemoteSolveError(std::string(kStaleMasterTreeText));
  for (const auto& record : queue.records)
    if (record->context.river >= 0) throw RemoteSolveError("only flop trees can be solved on workers");
  const WorkerTransport transport = installed_transport.load();
  if (transport == nullptr) throw RemoteSolveError("no connection to the workers");

  // EV passes were refused above, so mode 1 in the command means a best response. An update pass
  // for traverser 1 starts with "traverse_subgames 0 1".
  const bool best_response = tree.pass_mode == kBestResponsePass;
  // With this process's digest: a worker that holds another spot refuses the pass.
  const std::string command = "traverse_subgames " + std::to_string(tree.pass_mode == kUpdatePass ? 0 : 1) + " " +
                              std::to_string(tree.traverser) + " " + CurrentSpotDigest().Text();
  const std::vector<std::vector<uint8_t>> replies =
      transport(command, EncodeSubgameRequest(queue), MaxSubgameReplyBytes(queue, best_response));
  if (replies.empty()) throw RemoteSolveError("no workers");

  // Worker by worker, in connection order, so the sums do not depend on timing.
  for (const std::vector<uint8_t>& reply : replies) AddWorkerReply(queue, best_response, reply);
}

void SetLocalReachQuantization(bool on) { local_quantization.store(on); }
bool LocalReachQuantization() { return local_quantization.load(); }

void QuantizeReaches(FloatBuffer& reach) {
  if (!reach.HasData()) return;
  for (int32_t i = 0; i < reach.count; ++i) reach.data[i] = DequantizeReach(QuantizeReach(reach.data[i]));
}

void QuantizeQueuedReaches(SubgameQueue& queue) {
  for (auto& deal : queue.deals) QuantizeReaches(deal->reach_in);
}

}  // namespace skarvel::engine
