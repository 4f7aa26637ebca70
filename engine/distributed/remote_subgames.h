// Phase 1 of a pass on a master with workers: the reaches of the queued split
// subgames go to every worker in one request, each worker solves the subgames dealt
// to it (see subgame_registry.h) and answers with its values per split root, and
// the master adds the workers' answers up for phase 2. The payloads are in
// subgame_payloads.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/distributed/subgame_payloads.h"
#include "engine/traverse/subgame_queue.h"

namespace skarvel::engine {

// Sends the command with the (uncompressed) request to every worker and returns
// each worker's reply bytes (uncompressed, at most max_reply_bytes) in worker
// order. Throws when a worker cannot be reached or fails the request.
using WorkerTransport = std::vector<std::vector<uint8_t>> (*)(const std::string& command,
                                                              const std::vector<uint8_t>& request,
                                                              uint64_t max_reply_bytes);
// Installed by the front end, which holds the connections.
void SetWorkerTransport(WorkerTransport transport);

// Phase 1 on the workers: called by RunQueuedSubgames when the subgames are on
// workers (SubgamesOnWorkers). Refuses EV passes and trees dealt to another list of
// workers than this process's.
void SendSubgamesToWorkers(SubgameQueue& queue);

// For comparisons with a solve on workers: while set, a process without workers
// solves its phase 1 on reaches that took the same 16-bit round trip, and adds
// them so into the split entries of its turn roots, as a worker does.
void SetLocalReachQuantization(bool on);
bool LocalReachQuantization();
void QuantizeQueuedReaches(SubgameQueue& queue);
// Gives the values the 16-bit round trip of a request.
void QuantizeReaches(FloatBuffer& reach);

}  // namespace skarvel::engine
