#include "frontend/tree_state.h"

#include <utility>

#include "cards/hand_settings.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "eval/float_buffer.h"
#include "frontend/accuracy.h"
#include "frontend/command_table.h"
#include "frontend/output.h"

namespace skarvel::frontend {

constinit TreeRecord tree_record;

namespace {

// What the engine reads of the record (its rake), and what follows the tree's pot.
void RecordInForce() noexcept {
  engine::SetRakeParams(tree_record.rake_rate, tree_record.rake_cap);
  RecomputeAccuracyTargets();
}

}  // namespace

bool TreePresent() { return engine::game_tree != nullptr; }

const LineNode& BuiltTreeLines() {
  static const LineNode none;
  return tree_record.lines ? *tree_record.lines : none;
}

int TreeLowRank() {
  const engine::GameTree* tree = engine::game_tree;
  return tree != nullptr && tree->board_tables ? tree->board_tables->rules.low_rank : cards::low_rank.load();
}

void RequireTree() {
  if (!TreePresent()) ThrowCommandError("missing/incorrect tree");
  // A worker's share of a tree holds the values of its own subgames only, and the
  // tree above them is solved on its master: it takes its master's lines, and
  // answers no query, which would print figures of a tree nobody solved.
  const engine::GameTree* tree = engine::game_tree;
  if (tree != nullptr && tree->registry.role == engine::DealRole::kWorker && !IsForwardedCommand(CurrentCommand()))
    ThrowCommandError("not available on a worker");
}

void RefuseWhileSolving() {
  if (engine::SolverIsRunning()) ThrowCommandError(kSolverRunningRefusal);
}

void RefuseWhileForgotten() {
  if (engine::ForgottenStreet() >= 0) ThrowCommandError("streets are forgotten: rebuild_forgotten_streets first");
}

void InstallTree(engine::PreparedTree&& prepared, TreeRecord&& record) {
  RefuseWhileSolving();
  // The engine's install fails, if at all, before the current tree goes; nothing
  // after it can fail.
  engine::InstallGameTree(std::move(prepared));
  tree_record = std::move(record);
  RecordInForce();
}

void ReleaseTree() {
  RefuseWhileSolving();
  engine::FreeGameTree();
  tree_record.file_flag = false;
  RecordInForce();
}

DetachedTree DetachTree() {
  RefuseWhileSolving();
  DetachedTree detached;
  detached.tree = engine::DetachGameTree();
  detached.record = std::exchange(tree_record, TreeRecord{});
  RecordInForce();
  return detached;
}

void DropTree() {
  RefuseWhileSolving();
  engine::FreeGameTree();
  tree_record = TreeRecord{};
  RecordInForce();
}

void DropDetachedTree(DetachedTree&& detached) {
  // The memory pools it lets go are those a running solve's passes use.
  RefuseWhileSolving();
  const bool had_tree = detached.tree != nullptr;
  detached.tree.reset();
  detached.record = TreeRecord{};
  if (had_tree) eval::ReleaseThreadPools();
}

void ReinstateTree(DetachedTree&& detached) {
  RefuseWhileSolving();
  engine::ReinstateGameTree(std::move(detached.tree));
  tree_record = std::move(detached.record);
  RecordInForce();
}

void SetTreeRake(double rate, double cap) {
  tree_record.rake_rate = rate;
  tree_record.rake_cap = cap;
  engine::SetRakeParams(rate, cap);
}

}  // namespace skarvel::frontend
