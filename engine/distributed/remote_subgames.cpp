#include "engine/distributed/remote_subgames.h"

#include <atomic>

#include "cards/combos.h"
#include "engine/distributed/subgame_registry.h"
#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"

namespace skarvel::engine {

namespace {

constinit std::atomic<WorkerTransport> installed_transport{nullptr};
constinit std::atomic<bool> local_quantization{false};

constexpr float kReachStep = 1.5259022e-05f;

int32_t RootIndex(const QueuedSubgame& record) {
  return static_cast<int32_t>(record.context.node - record.context.tree->nodes.data());
}

// Calls visit(first record of the deal, deal) for every deal of the queue, in order.
template <class Visit>
void ForEachDeal(const SubgameQueue& queue, Visit visit) {
  const DealBuffers* last = nullptr;
  for (const auto& record : queue.records) {
    if (record->deal == last) continue;
    last = record->deal;
    visit(*record, *record->deal);
  }
}

void ReadVector(storage::MemoryReader& reader, int32_t count, FloatBuffer& sum, FloatBuffer& scratch) {
  const int32_t length = reader.ReadValue<int32_t>();
  if (length != count && length != -count) throw RemoteSolveError("a worker's reply does not fit the request");
  if (length <= 0) return;
  scratch.Resize(count, false);
  reader.ReadBytes(scratch.data, sizeof(float) * static_cast<size_t>(count));
  sum.Add(scratch);
}

}  // namespace

void SetWorkerTransport(WorkerTransport transport) { installed_transport.store(transport); }

uint16_t QuantizeReach(float x) {
  if (!(x > 0.0f)) return 0;  // zero, negative or NaN
  if (x >= 1.0f) return 65535;
  return static_cast<uint16_t>(x * 65535.0f);
}

float DequantizeReach(uint16_t v) { return static_cast<float>(v) * kReachStep; }

std::vector<uint8_t> EncodeSubgameRequest(const SubgameQueue& queue) {
  storage::MemoryWriter writer;
  uint16_t scratch[cards::kComboCount];
  ForEachDeal(queue, [&](const QueuedSubgame& record, const DealBuffers& deal) {
    const FloatBuffer& reach = deal.reach_in;
    if (reach.count < 0 || reach.count > cards::kComboCount) throw RemoteSolveError("reach of an impossible length");
    writer.WriteValue<int32_t>(RootIndex(record));
    if (!reach.HasData() || reach.count == 0) {
      writer.WriteValue<int16_t>(static_cast<int16_t>(-reach.count));
      return;
    }
    writer.WriteValue<int16_t>(static_cast<int16_t>(reach.count));
    for (int32_t i = 0; i < reach.count; ++i) scratch[i] = QuantizeReach(reach.data[i]);
    writer.WriteBytes(scratch, sizeof(uint16_t) * static_cast<size_t>(reach.count));
  });
  writer.WriteValue<int32_t>(-1);
  return writer.TakeBytes();
}

uint64_t MaxSubgameReplyBytes(const SubgameQueue& queue, bool best_response) {
  uint64_t bytes = 0;
  ForEachDeal(queue, [&](const QueuedSubgame&, const DealBuffers& deal) {
    bytes += (sizeof(int32_t) + sizeof(float) * static_cast<uint64_t>(deal.value_count)) * (best_response ? 2 : 1);
  });
  return bytes;
}

void AddWorkerReply(SubgameQueue& queue, bool best_response, const std::vector<uint8_t>& reply) {
  storage::MemoryReader reader(reply);
  FloatBuffer scratch;
  try {
    ForEachDeal(queue, [&](const QueuedSubgame&, DealBuffers& deal) {
      if (!deal.solved_remotely) {
        deal.remote_values = FloatBuffer(deal.value_count);
        deal.remote_best_values = FloatBuffer(best_response ? deal.value_count : 0);
        deal.solved_remotely = true;
      }
      ReadVector(reader, deal.value_count, deal.remote_values, scratch);
      if (best_response) ReadVector(reader, deal.value_count, deal.remote_best_values, scratch);
    });
  } catch (const storage::IOException&) {
    throw RemoteSolveError("a worker's reply is shorter than the request");
  }
  if (reader.Remaining() != 0) throw RemoteSolveError("a worker's reply is longer than the request");
}

void SendSubgamesToWorkers(SubgameQueue& queue) {
  const GameTree& tree = *queue.records[0]->context.tree;
  if (tree.pass_mode == kEvPass) throw RemoteSolveError("values at a node are not available with workers");
  if (!TreeMatchesWorkerIdentity()) throw RemoteSolveError("the tree was built for other workers: build it again");
  for (const auto& record : queue.records)
    if (record->context.river >= 0) throw RemoteSolveError("only flop trees can be solved on workers");
  const WorkerTransport transport = installed_transport.load();
  if (transport == nullptr) throw RemoteSolveError("no connection to the workers");

  const bool best_response = tree.pass_mode == kBestResponsePass;
  const std::string command = "traverse_subgames " + std::to_string(tree.pass_mode == kUpdatePass ? 0 : 1) + " " +
                              std::to_string(tree.traverser);
  const std::vector<std::vector<uint8_t>> replies =
      transport(command, EncodeSubgameRequest(queue), MaxSubgameReplyBytes(queue, best_response));
  if (replies.empty()) throw RemoteSolveError("no workers");

  // Worker by worker, in connection order, so the sums do not depend on timing.
  for (const std::vector<uint8_t>& reply : replies) AddWorkerReply(queue, best_response, reply);
}

void SetLocalReachQuantization(bool on) { local_quantization.store(on); }
bool LocalReachQuantization() { return local_quantization.load(); }

void QuantizeQueuedReaches(SubgameQueue& queue) {
  for (auto& deal : queue.deals) {
    FloatBuffer& reach = deal->reach_in;
    if (!reach.HasData()) continue;
    for (int32_t i = 0; i < reach.count; ++i) reach.data[i] = DequantizeReach(QuantizeReach(reach.data[i]));
  }
}

}  // namespace skarvel::engine
