// The front end's record of the built tree: the engine's tree (engine::game_tree)
// with what the front end keeps of it, installed, released, set aside and given back
// as one value.
//
// Nothing frees or replaces a tree while a solve runs. The command table refuses a
// line that would (kRefusedWhileSolving) as it begins, before it runs here or is
// sent on to workers; here is the rule itself: every function below that frees,
// replaces or sets aside a tree, or the memory its passes use, refuses while the
// solver runs (RefuseWhileSolving), whoever calls it; and the engine's own tree
// functions refuse again, a backstop for a path that missed both.
#pragma once

#include <cstdint>
#include <memory>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "engine/game_tree.h"
#include "engine/tree_build.h"
#include "frontend/compression.h"
#include "storage/io/line_node.h"

namespace skarvel::frontend {

using storage::LineNode;

// The spot a tree was built or loaded from, which the reports, node paths and tree
// files read as the tree's board, ranges, pot, first street and effective stack
// (the largest line amount, truncated).
struct TreeSpot {
  cards::BoardCards board{};
  cards::PlayerRange ranges[2] = {};  // OOP, IP
  double pot_values[3] = {0, 0, 0};   // the three pot values
  std::int32_t start_street = 0;      // 1 flop, 2 turn, 3 river; 0 before any build
  std::int32_t effective_stack = 0;
};

// What the front end keeps of the last tree built or loaded. A build or a load
// installs it whole with its tree (a refused one leaves it); free_tree leaves it but
// the file flag, so the reports of the spot (show_tree_params, get_actual_compression,
// the effective stack) still read the last tree's.
struct TreeRecord {
  TreeSpot spot;
  // The lines the tree was built from, as the line tree was then (with their
  // game-node indices): the line tree may be edited since. None before any build.
  std::unique_ptr<LineNode> lines;
  bool file_flag = false;              // the tree flag of a loaded tree file
  int compression = kCompressionNone;  // the level last applied to the tree
  double rake_rate = 0;                // set_rake, which the engine's payoffs read
  double rake_cap = 0;
};

// The record now. Written only here and through the functions below, but for the
// applied compression level (tree_build.cpp), which goes with a level applied to
// the installed tree. Constant-initialised: it is there before the processor test
// at start-up, which code built for this program's instruction set may not precede.
extern constinit TreeRecord tree_record;

// Whether a tree is built: the engine holds one.
bool TreePresent();

// The lines the built tree was built from; an empty root before any build.
const LineNode& BuiltTreeLines();

// The pot the built tree's payoffs were made with. Every value reported of the tree
// adds or prints this one: set_pot after the build applies to the next build only.
inline double TreePot() { return tree_record.spot.pot_values[2]; }

// The lowest rank the built tree deals (its card tables keep the low card they were
// built with: set_low_card after the build applies to the next build only); the
// setting while no tree is built.
int TreeLowRank();

// Fails with "missing/incorrect tree" unless a tree is present, and with "not
// available on a worker" for a command other than its master's lines (kForwarded)
// on a worker's share of a tree.
void RequireTree();

// The text of every refusal of a line that would change what a running solve uses.
inline constexpr const char* kSolverRunningRefusal = "Can't do that when solver is running";
// Fails with kSolverRunningRefusal while the solver runs.
void RefuseWhileSolving();
// Fails while a street of the tree is forgotten (until rebuild_forgotten_streets or
// solve_all_splits). The figures of the streets before it read the values its
// subgames had when it was forgotten, under the rake, boosts, strategies and
// storages of then: a change to any of them would leave those figures half old.
void RefuseWhileForgotten();

// A tree taken out of the process with its record (null tree: none was built, or it
// was freed), to be given back whole.
struct DetachedTree {
  std::unique_ptr<engine::GameTree> tree;
  TreeRecord record;
};

// Frees the current tree and installs the prepared one with its record, the rake of
// the record in force. Refused while a solve runs; a failure leaves everything as it
// was, the prepared tree included.
void InstallTree(engine::PreparedTree&& prepared, TreeRecord&& record);
// Frees the game tree (the record stays, but its file flag); refused while a solve
// runs.
void ReleaseTree();
// Takes the tree and its record out: the process is then as one that never built a
// tree. Refused while a solve runs.
DetachedTree DetachTree();
// Frees the tree and drops its record, as DetachTree and then letting go would, the
// per-thread memory a tree's passes keep going with it. Refused while a solve runs.
void DropTree();
// Frees a tree taken out with its record, as DropTree frees the process's own.
// Refused while a solve runs, and then `detached` keeps its tree.
void DropDetachedTree(DetachedTree&& detached);
// Frees the current tree and makes the detached one the process's tree again, with
// its record. Refused while a solve runs, and then `detached` keeps its tree.
void ReinstateTree(DetachedTree&& detached);
// Sets the rake of the installed tree.
void SetTreeRake(double rate, double cap);

}  // namespace skarvel::frontend
