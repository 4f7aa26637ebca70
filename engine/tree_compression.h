// Applying a compression pair to a tree: new storage objects for its nodes (not
// yet allocated), the solve started over, and the schedule that goes with the pair.
#pragma once

#include <cstdint>

#include "engine/compression_pair.h"
#include "engine/game_tree.h"
#include "engine/tree_build.h"

namespace skarvel::engine {

// Applies the pair to a tree of one's own: stores it (flop trees only; turn and
// river trees keep {0, 0}), recomputes the 16-bit scale, re-creates the node
// storages with their counters, sets the iteration count to 0 and takes the
// schedule of the pair. Returns false, with the tree unchanged, when a street is
// forgotten or a storage cannot be created.
bool ApplyCompressionTo(GameTree& tree, CompressionPair pair);
bool ApplyCompressionTo(PreparedTree& prepared, CompressionPair pair);

// The same on the current tree, which then starts an empty progress history. Only
// while no solver runs; false (nothing changed) without a tree or as above.
bool ApplyCompression(CompressionPair pair);

}  // namespace skarvel::engine
