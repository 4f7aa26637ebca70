// Forgetting the river (or turn and river) street of a solved tree: the street's
// storages are dropped and each split subgame keeps the reach of both players into
// it, from which queries re-solve the subgames they need on demand; a rebuild
// gives the street its storages back.
//
// Streets are numbered 2 (turns) and 3 (rivers).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/game_tree.h"

namespace skarvel::engine {

// A re-solving operation the tree's state does not allow; what() is the reason a
// command reports.
class ResolveRefusal : public std::runtime_error {
 public:
  explicit ResolveRefusal(const std::string& reason) : std::runtime_error(reason) {}
};

// "turns" or "rivers".
const char* StreetWord(int street);

// Throws ResolveRefusal unless the tree has split subgames of `street` below its
// root: not on a river tree, and turns not on a turn tree.
void RequireSplitStreet(const GameTree& tree, int street);

// The forget command on the current tree (nothing without one). Refused when the
// tree has no split subgames of the street, or when that street or an earlier one
// is forgotten already. Throws std::bad_alloc, with nothing changed, when the
// storage that the results need cannot be allocated.
void ForgetStreets(int street);

// Drops the storages of `street` and later streets after bringing the results up
// to date (their best-response passes leave each split subgame's values in its
// entry). Each split entry keeps the reach of a player into its subgame from the
// strategy path (path_reach) unless that reach is below 1% of the largest reach
// of any subgame; then what it accumulated while solving. The reach is scaled to
// sum 200 and accumulates no more; re-solved marks of the dropped streets are
// cleared. The tree is incomplete from then on.
void ForgetStreet(GameTree& tree, int street);

// While a street is forgotten: creates and allocates the storages it lacks (those
// that queries re-solved keep theirs and their solutions) and ends the forgotten
// state, so that `go` can continue; the reach the split entries keep stays for
// solve_all_splits. The storage counters, which forget left as they were, stay:
// the storages are those of the same compression pair.
// Nothing otherwise. Throws std::bad_alloc, leaving the street forgotten, when
// the storage cannot be allocated.
void RebuildStorage(GameTree& tree);
// The same on the current tree (nothing without one).
void RebuildStorage();

// When a street is forgotten and `node` lies on it or later, with the turn index
// (and on the river the river index) set: re-solves the subgame that holds the
// node, rooted at its highest ancestor on the forgotten street or later, after
// creating and allocating that subtree's missing storages. With force the
// subtree's storages are all made anew and the subgame is solved again even when
// it was. Returns the re-solve's last measured exploitability; 0 when nothing was
// re-solved. Takes solver_mutex. Throws std::bad_alloc when the subtree's storage
// cannot be allocated, and RemoteSolveError when the subgame is solved on workers
// (this process holds no storage for it).
double ResolveForgottenAncestor(GameTree& tree, int32_t node, int turn_index, int river_index, bool force);

}  // namespace skarvel::engine
