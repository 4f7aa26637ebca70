/*
 * Turns the queued deals of a pass into request bytes, checks such bytes against the tree on the
 * receiving side, and adds the replies back into the deals. A request entry names its root, but a
 * reply record names nothing, so it is matched to its deal by position alone: the queue must keep
 * its order between EncodeSubgameRequest and AddWorkerReply. Replies are sums, so the master calls
 * AddWorkerReply once per reply and the deals' remote values build up across the calls.
 */
#include "engine/distributed/subgame_payloads.h"

#include "cards/combos.h"
#include "engine/distributed/subgame_registry.h"
#include "storage/io/binary_reader.h"
#include "storage/io/io_exception.h"

namespace skarvel::engine {

namespace {

constexpr float kReachStep = 1.5259022e-05f;

// The index comes from pointer subtraction, so context.node must point into the node vector of its
// own context.tree.
int32_t RootIndex(const QueuedSubgame& record) {
  return static_cast<int32_t>(record.context.node - record.context.tree->nodes.data());
}

// Calls visit(first record of the deal, deal) for every deal of the queue, in order.
template <class Visit>
void ForEachDeal(const SubgameQueue& queue, Visit visit) {
  // A deal is compared with the previous record's alone: records of deals A, A, B give two visits,
  // while A, B, A would give three. Records of one deal must therefore lie next to each other in
  // the queue.
  const DealBuffers* last = nullptr;
  for (const auto& record : queue.records) {
    if (record->deal == last) continue;
    last = record->deal;
    visit(*record, *record->deal);
  }
}

void ReadVector(storage::MemoryReader& reader, int32_t count, FloatBuffer& sum, FloatBuffer& scratch) {
  const int32_t length = reader.ReadValue<int32_t>();
  // A length of -count stands for all zeros and returns below without touching the sum, which is
  // how a worker that had no part in the deal adds nothing.
  if (length != count && length != -count) throw RemoteSolveError("a worker's reply does not fit the request");
  if (length <= 0) return;
  scratch.Resize(count, false);
  reader.ReadBytes(scratch.data, sizeof(float) * static_cast<size_t>(count));
  sum.Add(scratch);
}

int32_t FlopHandCount(const GameTree& tree) { return static_cast<int32_t>(tree.board_tables->hands.size()); }

}  // namespace

// For example 0.5 gives 32767.5, cut to 32767, and comes back as about 0.499992.
uint16_t QuantizeReach(float x) {
  // Written as a negated comparison because NaN fails both x <= 0 and x >= 1 and would otherwise
  // reach the integer cast, where its result is undefined.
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
    // Guards the fixed scratch array, which holds kComboCount values.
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
  // Node indices start at 0, so -1 cannot be mistaken for a root.
  writer.WriteValue<int32_t>(-1);
  return writer.TakeBytes();
}

// An upper bound, since a record of zeros is just its length. A deal of 100 values counts 4 + 400
// = 404 bytes, or 808 in a best-response pass.
uint64_t MaxSubgameReplyBytes(const SubgameQueue& queue, bool best_response) {
  uint64_t bytes = 0;
  ForEachDeal(queue, [&](const QueuedSubgame&, const DealBuffers& deal) {
    bytes += (sizeof(int32_t) + sizeof(float) * static_cast<uint64_t>(deal.value_count)) * (best_response ? 2 : 1);
  });
  return bytes;
}

// Values are added as they are read, so after a throw the deals before the bad record already hold
// this reply's share.
void AddWorkerReply(SubgameQueue& queue, bool best_response, const std::vector<uint8_t>& reply) {
  storage::MemoryReader reader(reply);
  FloatBuffer scratch;
  try {
    ForEachDeal(queue, [&](const QueuedSubgame&, DealBuffers& deal) {
      // The first reply creates the sums and later ones must find them kept, hence the flag.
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

uint64_t MaxSubgameRequestBytes() {
  const GameTree* tree = game_tree;
  if (tree == nullptr || !tree->board_tables) return 0;
  const uint64_t roots = static_cast<uint64_t>(tree->registry.subgame_root_count);
  const uint64_t hands = static_cast<uint64_t>(FlopHandCount(*tree));
  // Room for one entry per root, as a root may be named once. With 10 roots and 1176 hands: 10 *
  // (4 + 2 + 2352) + 4 = 23584 bytes.
  return roots * (sizeof(int32_t) + sizeof(int16_t) + sizeof(uint16_t) * hands) + sizeof(int32_t);
}

std::vector<RequestEntry> DecodeSubgameRequest(const GameTree& tree, const std::vector<uint8_t>& bytes) {
  const int32_t hands = FlopHandCount(tree);
  const int32_t node_count = static_cast<int32_t>(tree.nodes.size());
  std::vector<RequestEntry> entries;
  std::vector<uint8_t> named(node_count, 0);
  std::vector<uint16_t> scratch(hands);
  storage::MemoryReader reader(bytes);
  try {
    for (;;) {
      const int32_t root = reader.ReadValue<int32_t>();
      // Tested before the range check, which would refuse -1 as a negative root.
      if (root == -1) break;
      // The range tests come first because IsSubgameRoot and named index by root unchecked.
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

void WriteSum(storage::MemoryWriter& writer, const DealBuffers* deal, int32_t hands, bool best) {
  if (deal == nullptr) {
    writer.WriteValue<int32_t>(-hands);
    return;
  }
  const FloatBuffer& sum = best ? deal->best_values_sum : deal->values_sum;
  // Without the summed test, a deal that phase 2 has not finished would be sent as if its values
  // were final.
  if (!deal->summed || sum.count != hands || !sum.HasData())
    throw RemoteSolveError("a subgame of the pass was not solved");
  writer.WriteValue<int32_t>(hands);
  writer.WriteBytes(sum.data, sizeof(float) * static_cast<size_t>(hands));
}

}  // namespace skarvel::engine
