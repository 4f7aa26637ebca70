#include "frontend/commands/command_groups.h"

#include <chrono>
#include <cstdlib>

#include "engine/distributed/dealt_storage.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_payloads.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/distributed/worker_data.h"
#include "engine/distributed/worker_subgames.h"
#include "engine/game_tree.h"
#include "engine/node_board.h"
#include "engine/query/node_strategy_query.h"
#include "frontend/commands/report_end.h"
#include "frontend/interpreter.h"
#include "frontend/node_display.h"
#include "frontend/node_queries.h"
#include "frontend/output.h"
#include "frontend/text_utils.h"
#include "frontend/server_mode.h"
#include "frontend/session.h"
#include "frontend/workers.h"
#include "storage/io/payload_compression.h"

namespace skarvel::frontend {

namespace {

constexpr int kPingRounds = 10;
constexpr size_t kPingPayloadBytes = 65536;

void ConnectToWorkersCommand(const std::vector<std::string>& words) { ConnectToWorkers(words); }

// init_worker <index> <weight> [<weight> ...]
void InitWorker(const std::vector<std::string>& words) {
  if (words.size() < 3) ThrowBadArguments(words);
  const int32_t index = ParseInt32(words[1]);
  const size_t count = words.size() - 2;
  if (index < 0 || static_cast<size_t>(index) >= count) ThrowBadArguments(words);
  std::vector<double> weights;
  for (size_t i = 2; i < words.size(); ++i) {
    const double weight = ParseReal(words[i]);
    if (!(weight > 0) || weight > kMaxWorkerWeight) ThrowBadArguments(words);
    weights.push_back(weight);
  }
  if (engine::HasWorkers()) ThrowCommandError("a master can't be a worker");
  // A worker serves its master until the master's connection ends: on a console no
  // master can leave, and the process would stay a worker for good.
  if (command_server == nullptr) ThrowCommandError("only a server (--server) can be a worker");
  // The process serves the master whose connection sent this line until that
  // connection ends; from start-up or a script, it would serve the plain clients that
  // come next as masters.
  if (!LineFromMastersConnection()) ThrowCommandError("only a master's connection can make this process a worker");
  // The master finds a freshly started worker, and none of its lines touches the
  // plain client's session, which comes back when the master leaves.
  BeginMasterSession(index, std::move(weights));
  PrintOk(words);
}

// The master's spot digest, the last word of its requests (spot_digest.h): a worker
// that holds another spot refuses the request, and so does one that cannot tell
// (no digest: the master always sends one).
void CheckMasterDigest(const std::vector<std::string>& words, size_t digest_word) {
  try {
    engine::CheckMasterDigest(words.size() > digest_word ? std::string_view(words[digest_word]) : std::string_view());
  } catch (const engine::RemoteSolveError& error) {
    ThrowCommandError(error.what());
  }
}

// get_worker_data <digest>: a worker's part of the solution; elsewhere nothing.
void GetWorkerData(const CommandCall& call) {
  if (call.words.size() > 2) ThrowBadArguments(call.words);
  if (engine::IsWorker()) {
    CheckMasterDigest(call.words, 1);
    try {
      call.reply_payload = engine::WriteWorkerData(engine::WorkerIndex());
    } catch (const std::runtime_error& error) {
      ThrowCommandError(error.what());
    }
  }
  PrintOk(call.words);
}

// get_worker_strategy <node> <action> <turn card> <river card> <digest>: on a
// worker, the action's strategy per combination (ComboIndex order) as one row;
// elsewhere nothing.
void GetWorkerStrategy(const std::vector<std::string>& words) {
  if (words.size() != 5 && words.size() != 6) ThrowBadArguments(words);
  if (!engine::IsWorker()) return;
  const int32_t node = ParseInt32(words[1]);
  const int32_t action = ParseInt32(words[2]);
  const int32_t turn_card = ParseInt32(words[3]);
  const int32_t river_card = ParseInt32(words[4]);
  if (!engine::TreeMatchesWorkerIdentity()) ThrowCommandError(engine::kNoWorkerTreeText);
  CheckMasterDigest(words, 5);
  const engine::GameTree& tree = *engine::game_tree;
  if (node < 0 || node >= static_cast<int32_t>(tree.nodes.size()) || !tree.nodes[node].IsDecision() ||
      action < 0 || action >= tree.nodes[node].ActionCount())
    ThrowBadArguments(words);
  const std::optional<cards::BoardIndices> board = engine::MapNodeBoard(tree, node, turn_card, river_card);
  if (!board) ThrowBadArguments(words);
  // This worker's storages hold its own subgames only.
  if (board->turn >= 0 && !tree.registry.IsLocal(node, board->turn))
    ThrowCommandError("subgame not on this worker");
  std::vector<double> values(cards::kComboCount, 0.0);
  CheckQuery(engine::GetNodeStrategy(node, action, turn_card, river_card, values.data()));
  // The node's storages, allocated by the query, must hold what the deal gives.
  try {
    engine::CheckNodeStorageFollowsDeal(tree, node);
  } catch (const engine::RemoteSolveError& error) {
    ThrowCommandError(error.what());
  }
  // Every digit: the master prints these values as its own.
  PrintValueRow(values, "%.17g");
}

// traverse_subgames <0 update pass | 1 other pass> <traverser> <digest>
void TraverseSubgames(const CommandCall& call) {
  const std::vector<std::string>& words = call.words;
  if (words.size() != 3 && words.size() != 4) ThrowBadArguments(words);
  const int32_t mode = ParseInt32(words[1]);
  const int32_t player = ParseInt32(words[2]);
  if ((mode != 0 && mode != 1) || (player != 0 && player != 1)) ThrowBadArguments(words);
  const std::string_view digest = words.size() == 4 ? std::string_view(words[3]) : std::string_view();
  try {
    call.reply_payload =
        storage::CompressBytes(engine::WorkerTraverseSubgames(mode, player, call.request_payload, digest));
  } catch (const engine::RemoteSolveError& error) {
    ThrowCommandError(error.what());
  } catch (const storage::PayloadError& error) {
    ThrowCommandError(error.what());
  }
  PrintOk(words);
}

int64_t Microseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

// The table of ping: each worker alone, then all at once.
void TimeWorkers(const std::vector<WorkerAddress>& workers) {
  net::Bytes payload(kPingPayloadBytes);
  for (uint8_t& byte : payload) byte = static_cast<uint8_t>(std::rand());
  // All of them are asked at once first: however many are stalled, each is given up
  // within one silence limit, and the line drops them all.
  net::BroadcastRequest(WorkerConnections(), "ping", &payload);
  PrintOut("id   host                 port     time (avg of %d)\n", kPingRounds);
  for (size_t j = 0; j < workers.size(); ++j) {
    int64_t sum = 0;
    for (int round = 0; round < kPingRounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      workers[j].client->Request("ping", &payload);
      sum += Microseconds(start);
    }
    PrintOut("%-4d %-20s %-8d %.1fms\n", static_cast<int>(j), workers[j].host.c_str(), workers[j].port,
             static_cast<double>(sum) * 1e-4);
  }
  int64_t sum = 0;
  for (int round = 0; round < kPingRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    net::BroadcastRequest(WorkerConnections(), "ping", &payload);
    sum += Microseconds(start);
  }
  PrintOut("*    multicast            *        %.1fms\n", static_cast<double>(sum) * 1e-4);
}

void Ping(const std::vector<std::string>& words) {
  const std::vector<WorkerAddress>& workers = Workers();
  if (workers.empty()) {
    PrintOk(words);
    return;
  }
  try {
    TimeWorkers(workers);
  } catch (const net::disconnected_exception& loss) {
    NoteWorkerLossTold(loss.worker());
    throw;
  }
  PrintReportEnd();
}

void Spawn(const std::vector<std::string>& words) { PrintOk(words); }

// connect: connects nothing; an ok line would let a solve run alone unnoticed.
void Connect(const std::vector<std::string>&) { ThrowCommandError("connects no workers: use connect_to_workers"); }

void Disconnect(const std::vector<std::string>&) {}

constexpr CommandRow kRows[] = {
    {"connect_to_workers", ConnectToWorkersCommand, kAnyWordCount},
    // The requests of a master to its workers: a master sends them itself, never
    // as forwarded lines (an init_worker forwarded would deal the subgames anew).
    // A process that solves takes no part: its passes read the part it has.
    {"init_worker", InitWorker, kAnyWordCount, kRefusedWhileSolving},
    {"get_worker_data", GetWorkerData, kAnyWordCount},
    {"get_worker_strategy", GetWorkerStrategy, kAnyWordCount},
    {"traverse_subgames", TraverseSubgames, kAnyWordCount, kQuiet},
    {"ping", Ping, 1, kQuiet},
    {"spawn", Spawn, kAnyWordCount},
    {"disconnect", Disconnect, 1},
    {"connect", Connect, kAnyWordCount},
};

}  // namespace

std::span<const CommandRow> WorkerCommands() { return kRows; }

}  // namespace skarvel::frontend
