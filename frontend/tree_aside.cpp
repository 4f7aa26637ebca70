/*
 * Moves the process's game tree and the front-end globals that describe it into a single slot, and
 * later moves them back. Setting aside fills a local record first, then detaches the tree and
 * clears the globals; bringing back empties the slot and refills them. Both finish by recomputing
 * the accuracy targets, once tree and rake are in place.
 */
#include "frontend/tree_aside.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/distributed/subgame_deal.h"
#include "engine/game_tree.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/tree_build.h"
#include "frontend/accuracy.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/output.h"
#include "frontend/tree_build.h"
#include "frontend/tree_info.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// The tree and what the front end keeps of it beside the engine's record.
struct TreeAside {
  std::unique_ptr<engine::GameTree> tree;
  TreeSpot spot;
  std::unique_ptr<LineNode> lines;
  bool file_flag = false;
  int compression = kCompressionNone;
  std::vector<std::string> info_lines;
  double rake_rate = 0;
  double rake_cap = 0;
};

std::optional<TreeAside>& Aside() {
  static std::optional<TreeAside> aside;
  return aside;
}

}  // namespace

void SetTreeAside() {
  const engine::GameTree* current = engine::game_tree;
  // An occupied slot is left alone, since overwriting it would free the tree already kept there.
  // These quiet returns come before the solver check, so they apply even while it runs.
  if (current == nullptr || current->registry.role == engine::DealRole::kWorker || Aside()) return;
  if (engine::SolverIsRunning()) ThrowCommandError("Can't do that when solver is running");
  TreeAside aside;
  // Everything that can fail first: the copies.
  aside.lines = CopyLineTree(BuiltTreeLines());
  aside.info_lines = tree_info_lines;
  aside.spot = tree_spot;
  aside.file_flag = tree_file_flag;
  aside.compression = actual_compression;
  aside.rake_rate = engine::RakeRate();
  aside.rake_cap = engine::RakeCap();
  // From here the record owns the tree, and the globals below must stop describing it.
  aside.tree = engine::DetachGameTree();
  Aside() = std::move(aside);
  tree_present = false;
  tree_file_flag = false;
  tree_info_lines.clear();
  engine::SetRakeParams(0, 0);
  RecomputeAccuracyTargets();
}

void BringTreeBack() {
  if (!Aside()) return;
  TreeAside aside = std::move(*Aside());
  Aside().reset();
  engine::ReinstateGameTree(std::move(aside.tree));
  // The copy has to precede the next line, whose move leaves aside.lines null. The schematic tree
  // and the built lines end up as separate trees.
  ReplaceSchematicTree(CopyLineTree(*aside.lines));
  KeepBuiltTreeLines(std::move(aside.lines));
  tree_spot = aside.spot;
  tree_file_flag = aside.file_flag;
  actual_compression = aside.compression;
  tree_info_lines = std::move(aside.info_lines);
  engine::SetRakeParams(aside.rake_rate, aside.rake_cap);
  tree_present = true;
  RecomputeAccuracyTargets();
}

// Frees the kept tree with its record; the current tree is not touched.
void ForgetTreeSetAside() { Aside().reset(); }

}  // namespace skarvel::frontend
