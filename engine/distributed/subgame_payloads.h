// The payloads of traverse_subgames, both ends: the master writes the request and
// reads the workers' replies (remote_subgames.h), a worker reads the request and
// writes its reply (worker_subgames.h).
//
// Request (little-endian), one entry per deal of the queue in queue order:
//   i32 root node; i16 n: the reach's hand count, negated when the reach holds no
//   data (all zeros; no values follow); n x u16 reach values (x * 65535, truncated,
//   in single precision); after the last entry i32 -1.
// Reply, one record per request entry in request order:
//   i32 length: the hand count, negated when the values are all zero (no values
//   follow); length x f32 values; in best-response passes a second such vector
//   (the best-response values).
// Both travel compressed (see storage/io/payload_compression.h); the command text is
// "traverse_subgames <0 update pass | 1 other pass> <traverser>".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/traverse/subgame_queue.h"
#include "storage/io/binary_writer.h"

namespace skarvel::engine {

// A pass that cannot be solved on the workers, or a payload that cannot be taken.
class RemoteSolveError : public std::exception {
 public:
  explicit RemoteSolveError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Reach values travel as 16-bit fixed point: x in [0, 1] (NaN as 0, values outside
// clamped) to the integer part of x * 65535 in single precision, and back as
// v * 1.5259022e-05 (the float nearest to 1 / 65535).
uint16_t QuantizeReach(float x);
float DequantizeReach(uint16_t v);

// Master: the request of the queue's deals, in queue order.
std::vector<uint8_t> EncodeSubgameRequest(const SubgameQueue& queue);
// Master: the largest reply a worker can give to that request.
uint64_t MaxSubgameReplyBytes(const SubgameQueue& queue, bool best_response);
// Master: adds one worker's reply into the deals' remote values (the first reply
// marks the deals as solved remotely); throws RemoteSolveError when a length does
// not match its entry or the bytes do not end with the last one.
void AddWorkerReply(SubgameQueue& queue, bool best_response, const std::vector<uint8_t>& reply);

// Worker: one entry of a request.
struct RequestEntry {
  int32_t root = 0;
  FloatBuffer reach;
};

// Worker: the largest request the current tree can take (0 without a tree).
uint64_t MaxSubgameRequestBytes();
// Worker: the request's entries, every one checked against the tree: a split root
// named once, a reach of the flop's hand count, nothing after the end mark.
// Throws RemoteSolveError.
std::vector<RequestEntry> DecodeSubgameRequest(const GameTree& tree, const std::vector<uint8_t>& bytes);
// Worker: the reply record of one request entry: the summed values of its deal's
// records in queue order (as phase 2 sums them), or zeros without data when the
// worker has none of the entry's subgames (deal null).
void WriteSum(storage::MemoryWriter& writer, const DealBuffers* deal, int32_t hands, bool best);

}  // namespace skarvel::engine
