// Building the game tree from the situation the front end holds (ranges, board,
// pot and betting lines), and applying a compression level to the built tree.
//
// A build is all or nothing: it checks everything and builds the new tree, its spot
// and its lines apart from the current ones; only when every step has succeeded do
// they replace the old ones, and the line nodes take their game-node indices. A
// refused build leaves all of them as they were. No path frees or replaces a tree
// while a solve runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tree_build.h"
#include "frontend/line_tree.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

// What a tree file gives the tree it loads besides nodes and strategies: its tree
// flag, information lines and rake. A built tree has none of them.
struct TreeFileMarks {
  bool tree_flag = false;
  std::vector<std::string> info_lines;
  double rake_rate = 0;
  double rake_cap = 0;
};

// Builds the tree from the current situation; with choose_compression, applies
// the compression setting (choosing the level first when it is "auto"). Refused
// while the solver runs, for an empty line tree ("lines not set"), for a turn or
// river tree with workers, inconsistent ranges, a line past the river, a
// compression level this program lacks, and whatever the engine refuses.
void BuildTreeImpl(bool choose_compression);

// A tree built from the current situation as BuildTreeImpl builds it, not yet
// installed: the constructor makes BuildTreeImpl's checks (with its refusals) and
// prepares the tree, its spot and its lines apart from the current ones, which
// only Install replaces; a build that ends without it changes nothing.
class PendingBuild {
 public:
  // isomorphism: the flag the tree is built with; by default the setting of its street.
  explicit PendingBuild(std::optional<bool> isomorphism = std::nullopt);
  ~PendingBuild();
  PendingBuild(const PendingBuild&) = delete;
  PendingBuild& operator=(const PendingBuild&) = delete;

  engine::GameTree& Tree();
  // Applies compression_setting (choosing the level when it is "auto"); the level.
  int ApplyCompressionSetting();
  // Applies a level 0..5; refused for a level this program lacks on the tree.
  void ApplyCompressionLevel(int level);
  // Frees the current tree and installs this one with its record (its spot and
  // lines, `level` as the applied compression level, the file's flag and rake: none
  // for a build), the tree information lines the file's: nothing of the tree it
  // replaces stays. Refused while a solve runs; a failure leaves everything as it was.
  void Install(int level, TreeFileMarks marks = {});

 private:
  TreeSpot spot_;
  std::unique_ptr<LineNode> lines_;
  engine::PreparedTree prepared_;
};

// Whether this process distributes its solving to workers.
bool HasWorkers();

// Applies a level (0..5; others apply "none") to the built tree. Refused while the
// solver runs and for a level this program lacks on the tree; then nothing
// changes.
void ApplyTreeCompression(int level);

// Applies compression_setting to the built tree, choosing the level first when it
// is "auto".
void ChooseCompression();

}  // namespace skarvel::frontend
