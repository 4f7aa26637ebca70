// The binary payloads a worker process takes from its master, and the master from
// its workers, on a worker (index 0 of two) holding a small flop tree:
// traverse_subgames requests run through the command, get_worker_data payloads
// through ReadWorkerData. A payload that is refused must leave the tree's data as it
// was; one that is taken makes the harness build the tree again for the next input.
//
// Input: a selector byte, then the payload.
//   bit 0: 0 a traverse_subgames request, 1 a worker-data payload;
//   bit 1: the harness compresses the payload (else the bytes are the zstd frame);
//   bit 2: request: a best-response pass (else an update pass); data: from worker 1;
//   bit 3: request: traverser 1 (else 0).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/distributed/worker_data.h"
#include "engine/game_tree.h"
#include "frontend/command_sources.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/state_reset.h"
#include "frontend/text_utils.h"
#include "net/tcp/command_server.h"
#include "storage/io/binary_writer.h"
#include "storage/io/payload_compression.h"
#include "tests/fuzz/harness_support.h"
#include "tests/fuzz/seed_writer.h"

using namespace skarvel;

namespace {

std::string RangeLine(const char* player, std::initializer_list<int> hands) {
  std::vector<char> weights(cards::kComboCount, '0');
  for (int h : hands) weights[h] = '1';
  std::string line = std::string("set_range ") + player;
  for (char w : weights) {
    line += ' ';
    line += w;
  }
  return line;
}

// A worker of two with a flop tree (bet or check on the flop, checks after), its
// storage allocated as a worker's go does.
void PrepareWorker() {
  // init_worker is a server's: a server on a free port, kept for the process.
  static const std::unique_ptr<net::CommandServer> server =
      net::CreateCommandServer(0, std::string(frontend::kReceivedFileName));
  frontend::command_server = server.get();
  frontend::ResetCommandState();
  for (const std::string& line :
       {std::string("set_threads 1"), RangeLine("OOP", {132, 149, 167, 186, 206, 227, 249, 272}),
        RangeLine("IP", {14, 19, 20, 25, 26, 27, 292, 317}), std::string("set_board Td 9d 6h"),
        std::string("set_pot 0 0 100"), std::string("set_isomorphism 0 0"),
        std::string("add_line 0 0 0 0 0 0"), std::string("add_line 0 0 0 0 20 20"),
        std::string("add_line 20 20 20 20 20 20"), std::string("init_worker 0 1 1"), std::string("build_tree"),
        std::string("go")}) {
    // init_worker comes from a master's connection only.
    if (line.starts_with("init_worker"))
      frontend::DispatchMasterLine(frontend::TokenizeLine(line));
    else
      frontend::RunConsoleLine(line);
  }
  if (engine::game_tree == nullptr) std::abort();
}

// The tree's data that payloads may change: both workers' parts of the solution.
std::vector<uint8_t> Fingerprint() {
  std::vector<uint8_t> bytes = engine::WriteWorkerData(0);
  const std::vector<uint8_t> other = engine::WriteWorkerData(1);
  bytes.insert(bytes.end(), other.begin(), other.end());
  return bytes;
}

// The command of a master's request, ended by the master's digest (the worker's own).
std::string WithDigest(const std::string& command) {
  return command + " " + engine::CurrentSpotDigest().Text();
}

// A request with a reach for every split root of the tree.
std::vector<uint8_t> FullRequest(uint32_t seed) {
  const engine::GameTree& tree = *engine::game_tree;
  const int16_t hands = static_cast<int16_t>(tree.board_tables->hands.size());
  std::mt19937 random(seed);
  storage::MemoryWriter writer;
  for (int32_t node = 0; node < static_cast<int32_t>(tree.nodes.size()); ++node) {
    if (!engine::IsSubgameRoot(tree, node)) continue;
    writer.WriteValue<int32_t>(node);
    writer.WriteValue<int16_t>(hands);
    for (int16_t h = 0; h < hands; ++h) writer.WriteValue<uint16_t>(static_cast<uint16_t>(random()));
  }
  writer.WriteValue<int32_t>(-1);
  return writer.TakeBytes();
}

std::vector<uint8_t> Seed(uint8_t selector, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> seed{selector};
  seed.insert(seed.end(), payload.begin(), payload.end());
  return seed;
}

void WriteSeeds() {
  PrepareWorker();
  fuzz::WriteSeed("update_pass", Seed(2, FullRequest(1)));
  fuzz::WriteSeed("best_response_pass", Seed(2 | 4 | 8, FullRequest(2)));
  fuzz::WriteSeed("compressed_request", Seed(0, storage::CompressBytes(FullRequest(3))));
  fuzz::WriteSeed("empty_request", Seed(2, {0xFF, 0xFF, 0xFF, 0xFF}));
  frontend::RequestPayload() = storage::CompressBytes(FullRequest(4));
  frontend::RunConsoleLine(WithDigest("traverse_subgames 0 1"));
  const std::vector<uint8_t> data = engine::WriteWorkerData(1);
  fuzz::WriteSeed("worker_data", Seed(1 | 4, data));
  fuzz::WriteSeed("worker_data_raw", Seed(1 | 2 | 4, storage::DecompressBytes(data, uint64_t{1} << 30)));
  fuzz::WriteSeed("own_worker_data_raw",
                  Seed(1 | 2, storage::DecompressBytes(engine::WriteWorkerData(0), uint64_t{1} << 30)));
}

bool tree_changed = true;
std::vector<uint8_t> fingerprint;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cards::InitComboTables();
  cards::InitEvalTables();
  if (fuzz::SeedDirectory() != nullptr) WriteSeeds();
  fuzz::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (tree_changed) {
    PrepareWorker();
    fingerprint = Fingerprint();
    tree_changed = false;
  }
  const uint8_t selector = data[0];
  std::vector<uint8_t> payload(data + 1, data + size);
  if (selector & 2) payload = storage::CompressBytes(payload);

  bool taken = false;
  if ((selector & 1) == 0) {
    frontend::RequestPayload() = std::move(payload);
    const std::string command = std::string("traverse_subgames ") + ((selector & 4) ? "1 " : "0 ") +
                                ((selector & 8) ? "1" : "0");
    frontend::DispatchCommand(frontend::TokenizeLine(WithDigest(command)));
    taken = frontend::TakeOutput().find("ok!") != std::string::npos;
    frontend::RequestPayload().clear();
    frontend::ReplyPayload().clear();
  } else {
    try {
      engine::ReadWorkerData((selector & 4) ? 1 : 0, payload);
      taken = true;
    } catch (const engine::WorkerDataError&) {
    } catch (const storage::PayloadError&) {
    }
    if (taken) {
      // The data taken is used: a best-response pass over every subgame, a strategy.
      frontend::RequestPayload() = storage::CompressBytes(FullRequest(5));
      frontend::DispatchCommand(frontend::TokenizeLine(WithDigest("traverse_subgames 1 0")));
      frontend::DispatchCommand(frontend::TokenizeLine(WithDigest("get_worker_strategy 0 0 -1 -1")));
      frontend::TakeOutput();
      frontend::RequestPayload().clear();
      frontend::ReplyPayload().clear();
    }
  }
  if (taken) {
    tree_changed = true;
  } else if (Fingerprint() != fingerprint) {
    std::fputs("a refused payload changed the tree's data\n", stderr);
    std::abort();
  }
  return 0;
}
