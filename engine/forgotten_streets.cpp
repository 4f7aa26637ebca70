#include "engine/forgotten_streets.h"

namespace skarvel::engine {

double ResolveForgottenAncestor(GameTree& tree, int32_t node, int turn_index, int river_index, bool force) {
  // Every street of the tree keeps its storages: there is nothing to re-solve.
  if (tree.forgotten_street < 0) return 0;
  return 0;
}

}  // namespace skarvel::engine
