#include "frontend/commands/command_groups.h"

#include <algorithm>

#include "engine/game_tree.h"
#include "engine/node_locks.h"
#include "engine/settings.h"
#include "engine/solver_pass.h"
#include "engine/tree_build.h"
#include "frontend/commands/report_end.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/node_path.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_build.h"
#include "frontend/tree_info.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// build_tree [ignored words]: builds the game tree from ranges, board, pot and lines.
void BuildTree(const std::vector<std::string>& words) {
  BuildTreeImpl(true);
  if (verbosity_level >= 1)
    PrintOut("[compression set %d (%s) actual %d (%s)]\n", compression_setting, CompressionName(compression_setting),
             tree_record.compression, CompressionName(tree_record.compression));
  PrintOk(words);
}

// free_tree: the solver must not lose its tree while it runs (refused then).
void FreeTree(const std::vector<std::string>& words) {
  ReleaseTree();
  PrintOk(words);
}

// cut_line <path>: removes the node with everything below it and rebuilds, as
// build_tree does (a loaded file's tree flag and information lines go with the
// file's tree). The cut and the build are one step: a build that is refused (its
// checks are build_tree's) puts the node back where it was, so the lines and the
// tree stay as they were. While the solver runs it is refused before anything is
// cut: the lines must stay those of the tree being solved.
void CutLine(const std::vector<std::string>& words) {
  RequireTree();
  const LineNode* node = LineTreeNodeOfPath(words[1]);
  if (node == nullptr || node->parent == nullptr) ThrowCommandError("can't cut root");
  LineNode* parent = node->parent;
  const auto slot = std::find_if(parent->children.begin(), parent->children.end(),
                                 [&](const auto& entry) { return entry.second.get() == node; });
  auto cut = parent->children.extract(slot);
  try {
    BuildTreeImpl(true);
  } catch (...) {
    parent->children.insert(std::move(cut));
    throw;
  }
  PrintOk(words);
}

// set_rake <rate 0..1> <cap >= 0>
void SetRake(const std::vector<std::string>& words) {
  RequireTree();
  const double rate = ParseReal(words[1]);
  if (!(rate >= 0 && rate <= 1)) ThrowBadArguments(words);
  const double cap = ParseReal(words[2]);
  if (!(cap >= 0)) ThrowBadArguments(words);
  RefuseWhileForgotten();
  SetTreeRake(rate, cap);
  // The values and the split values EV queries read were computed without it.
  engine::MarkResultsStale();
  PrintOk(words);
}

// set_ev_boost <path of a decision node> <-0.99..1>: the boost holds for every
// card under the node.
void SetEvBoost(const std::vector<std::string>& words) {
  RequireTree();
  const NodeRef parsed = ParseNodePath(words[1]);
  const NodeRef ref = MakeNodeRef(parsed.node, parsed.turn_card, parsed.river_card);
  if (!IsDecisionNode(ref)) ThrowBadArguments(words);
  const double value = ParseReal(words[2]);
  if (!(value >= -0.99 && value <= 1)) ThrowBadArguments(words);
  RefuseWhileForgotten();
  engine::SetNodeEVBoost(GameNodeIndex(*ref.node), static_cast<float>(value));
  PrintOk(words);
}

void ResetTreeInfo(const std::vector<std::string>& words) {
  tree_info_lines.clear();
  PrintOk(words);
}

void AddInfoLine(const std::vector<std::string>& words) {
  tree_info_lines.push_back(words[1]);
  PrintOk(words);
}

// Lines are printed as they are, also those that begin with '#'.
void ShowTreeInfo(const std::vector<std::string>&) {
  pass_comment_lines = true;
  for (const std::string& line : tree_info_lines) AppendOutput(line + "\n");
  PrintReportEnd();
}

constexpr CommandRow kRows[] = {
    {"build_tree", BuildTree, kAnyWordCount, kForwarded | kRefusedWhileSolving},
    {"free_tree", FreeTree, 1, kForwarded | kRefusedWhileSolving},
    {"cut_line", CutLine, 2, kForwarded | kRefusedWhileSolving | kEditsBuiltTree},
    {"set_rake", SetRake, 3, kForwarded | kEditsBuiltTree},
    {"set_ev_boost", SetEvBoost, 3, kForwarded | kEditsBuiltTree},
    {"reset_tree_info", ResetTreeInfo, 1},
    {"add_info_line", AddInfoLine, 2},
    {"show_tree_info", ShowTreeInfo, 1},
};

}  // namespace

std::span<const CommandRow> TreeCommands() { return kRows; }

}  // namespace skarvel::frontend
