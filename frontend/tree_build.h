// Building the game tree from the situation the front end holds (ranges, board,
// pot and betting lines), and applying a compression level to the built tree.
//
// A build is all or nothing: it checks everything and builds the new tree apart
// from the current one; only when every step has succeeded does the new tree
// replace the old one and do the front end's copies (board, ranges, first street,
// effective stack, the line nodes' game-node indices) take the new values. A
// refused build leaves all of them as they were.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tree_build.h"

namespace skarvel::frontend {

class BuildRollback;

// The tree flag of a loaded tree file; cleared by every build and by free_tree.
extern bool tree_file_flag;

// What a tree file gives the tree it loads besides nodes and strategies: its tree flag
// and information lines. A built tree has neither.
struct TreeFileMarks {
  bool tree_flag = false;
  std::vector<std::string> info_lines;
};

// Builds the tree from the current situation; with choose_compression, applies
// the compression setting (choosing the level first when it is "auto"). Refused
// while the solver runs, for an empty line tree ("lines not set"), for a turn or
// river tree with workers, inconsistent ranges, a line past the river, a
// compression level this program lacks, and whatever the engine refuses.
void BuildTreeImpl(bool choose_compression);

// A tree built from the current situation as BuildTreeImpl builds it, not yet
// installed: the constructor makes BuildTreeImpl's checks (with its refusals) and
// prepares the tree apart from the current one. While it lives, the front end's
// copies of the built tree (board, ranges, pot, first street, effective stack, the
// line nodes' game-node indices) hold the new values; they go back to the previous
// ones when it ends without Install.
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
  // Frees the current tree and installs this one, without rake, with `level` as
  // the applied compression level, the file's marks (none for a build) and the line
  // tree as its lines: nothing of the tree it replaces stays. Out of memory for the
  // lines, it throws before anything changes.
  void Install(int level, TreeFileMarks marks = {});

 private:
  std::unique_ptr<BuildRollback> rollback_;
  engine::PreparedTree prepared_;
};

// Frees the game tree without output.
void ReleaseTree();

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
