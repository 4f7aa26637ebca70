// The check of a loaded tree's coded river storages: a tree file's streams are read
// whole but decoded only when a query or solve opens their subtree, so a damaged
// one would pass the load and fail the first operation that opens it.
#pragma once

#include "engine/game_tree.h"

namespace skarvel::engine {

// Opens every river storage below every river root for every turn card, as a query
// opens them (all storages), and closes it again without writing back: one river
// root and turn card at a time on each thread, so that no more is decoded at once
// than the queries of as many threads would hold. A stream that does not decode, or
// decodes to values its storage never holds, throws storage::IOException "corrupt
// data (river storage stream data)" (malformed); a working buffer that cannot be
// allocated std::runtime_error. Nothing is changed either way.
void CheckRiverStreams(GameTree& tree);

// Wall time of the last CheckRiverStreams, for the tree-file benchmark (a load's own
// check, with its threads and buffers made anew, as no check run again afterwards has).
double LastRiverStreamCheckSeconds();

}  // namespace skarvel::engine
