// Phase 1 of a pass on a master with workers: the reaches of the queued split
// subgames go to every worker in one request, each worker solves the subgames dealt
// to it (see subgame_registry.h) and answers with its values per split root, and
// the master adds the workers' answers up for phase 2.
//
// Request (little-endian), one entry per deal of the queue in queue order:
//   i32 root node; i16 n: the reach's hand count, negated when the reach holds no
//   data (all zeros; no values follow); n x u16 reach values (x * 65535, truncated,
//   in single precision); after the last entry i32 -1.
// Reply, one record per request entry in request order:
//   i32 length: the hand count, negated when the values are all zero (no values
//   follow); length x f32 values; in best-response passes a second such vector
//   (the best-response values).
// Both travel compressed (see net/payload_compression.h); the command text is
// "traverse_subgames <0 update pass | 1 other pass> <traverser>".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/traverse/subgame_queue.h"

namespace skarvel::engine {

// A pass that cannot be solved on the workers, or a worker's answer that cannot
// be taken.
class RemoteSolveError : public std::exception {
 public:
  explicit RemoteSolveError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Sends the command with the (uncompressed) request to every worker and returns
// each worker's reply bytes (uncompressed, at most max_reply_bytes) in worker
// order. Throws when a worker cannot be reached or fails the request.
using WorkerTransport = std::vector<std::vector<uint8_t>> (*)(const std::string& command,
                                                              const std::vector<uint8_t>& request,
                                                              uint64_t max_reply_bytes);
// Installed by the front end, which holds the connections.
void SetWorkerTransport(WorkerTransport transport);

// Reach values travel as 16-bit fixed point: x in [0, 1] (NaN as 0, values outside
// clamped) to the integer part of x * 65535 in single precision, and back as
// v * 1.5259022e-05 (the float nearest to 1 / 65535).
uint16_t QuantizeReach(float x);
float DequantizeReach(uint16_t v);

// The request of the queue's deals, in queue order.
std::vector<uint8_t> EncodeSubgameRequest(const SubgameQueue& queue);
// The largest reply a worker can give to that request.
uint64_t MaxSubgameReplyBytes(const SubgameQueue& queue, bool best_response);
// Adds one worker's reply into the deals' remote values (the first reply marks the
// deals as solved remotely); throws RemoteSolveError
// when a length does not match its entry or the bytes do not end with the last one.
void AddWorkerReply(SubgameQueue& queue, bool best_response, const std::vector<uint8_t>& reply);

// Phase 1 on the workers: called by RunQueuedSubgames when the subgames are on
// workers (SubgamesOnWorkers). Refuses EV passes and trees dealt to another list of
// workers than this process's.
void SendSubgamesToWorkers(SubgameQueue& queue);

// For comparisons with a solve on workers: while set, a process without workers
// solves its phase 1 on reaches that took the same 16-bit round trip.
void SetLocalReachQuantization(bool on);
bool LocalReachQuantization();
void QuantizeQueuedReaches(SubgameQueue& queue);

}  // namespace skarvel::engine
