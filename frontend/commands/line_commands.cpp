#include "frontend/commands/command_groups.h"

#include "frontend/line_tree.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// add_line <amounts>: merges one betting line into the line tree.
void AddLine(const std::vector<std::string>& words) {
  AddLineImpl(words, false);
  PrintOk(words);
}

// force_line <amounts>: the same, keeping only the line's child at every node along it.
void ForceLine(const std::vector<std::string>& words) {
  AddLineImpl(words, true);
  PrintOk(words);
}

// remove_line <amounts>: removes the node the line reaches, with its subtree.
void RemoveLineCommand(const std::vector<std::string>& words) {
  RemoveLine(words);
  PrintOk(words);
}

void ClearLinesCommand(const std::vector<std::string>& words) {
  ClearLines();
  PrintOk(words);
}

void SetEffStack(const std::vector<std::string>& words) { PrintOk(words); }

void ShowEffectiveStack(const std::vector<std::string>&) {
  RequireTree();
  PrintOut("%d\n", tree_record.spot.effective_stack);
}

constexpr CommandRow kRows[] = {
    {"clear_lines", ClearLinesCommand, 1, kForwarded},
    {"free_schematic_tree", ClearLinesCommand, 1, kForwarded},
    {"add_line", AddLine, kAnyWordCount, kForwarded},
    {"remove_line", RemoveLineCommand, kAnyWordCount, kForwarded},
    {"force_line", ForceLine, kAnyWordCount, kForwarded},
    {"show_effective_stack", ShowEffectiveStack, 1},
    {"set_eff_stack", SetEffStack, 2, kForwarded},
};

}  // namespace

std::span<const CommandRow> LineCommands() { return kRows; }

}  // namespace skarvel::frontend
