// The worker's side of a solve spread over workers: the command traverse_subgames
// runs one pass over the subgames dealt to this worker, on the reaches of the
// master's request, and answers with the values per split root (the formats are
// in subgame_payloads.h). A worker counts its iterations from the passes it gets.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace skarvel::engine {

// flag 0: a regret-update pass, 1: a best-response pass; traverser 0 or 1. The
// request comes compressed, as it travels: its size limit comes from the tree, so it
// is decompressed once the tree and the master's digest have been checked (the one
// check of both a pass makes). The reply is uncompressed. Throws RemoteSolveError
// when this process is no worker, has no tree built since init_worker, holds another
// spot than the master's digest text says or gets no readable one (spot_digest.h),
// has forgotten a street, holds storage for other subgames than its deal gives it
// (dealt_storage.h), or the request does not fit the tree (every node index, count
// and length is checked before anything runs); storage::PayloadError when the
// request does not decompress within that limit.
std::vector<uint8_t> WorkerTraverseSubgames(int flag, int traverser, const std::vector<uint8_t>& compressed_request,
                                            std::string_view master_digest);

}  // namespace skarvel::engine
