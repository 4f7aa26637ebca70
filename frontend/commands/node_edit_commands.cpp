#include "frontend/commands/command_groups.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "engine/query/node_edits.h"
#include "engine/settings.h"
#include "frontend/node_display.h"
#include "frontend/node_queries.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

int32_t NodeIndex(const NodeRef& ref) { return GameNodeIndex(*ref.node); }

// One row of 1326 values (words from .. from + 1325), in ComboIndex order.
std::vector<double> ReadRow(const std::vector<std::string>& words, int from) {
  return ToComboOrder(ParseNumbers(words, from, from + cards::kComboCount));
}

// A strategy value becomes 1000 x value as a float regret: it must be a finite,
// non-negative number whose regret is finite.
void CheckStrategyValues(const std::vector<double>& values) {
  for (double value : values)
    if (!(value >= 0 && value <= FLT_MAX / 1000.0)) ThrowCommandError("invalid weight");
}

void LockNode(const std::vector<std::string>& words) {
  const NodeRef ref = ResolveDecisionPath(words[1]);
  CheckQuery(engine::SetNodeLock(NodeIndex(ref), TurnCardFor(*ref.node, ref), RiverCardFor(*ref.node, ref),
                                 words[0] == "lock_node"));
  PrintOk(words);
}

// set_strategy <path> <child> <1326 values> | set_strategy <path> <children x 1326 values>
void SetStrategy(const std::vector<std::string>& words) {
  if (words.size() < 2) ThrowBadArguments(words);
  const NodeRef ref = ParseNodePath(words[1]);
  if (!IsDecisionNode(ref)) ThrowCommandError("incorrect path");
  RequireNamedCards(ref);
  const int children = static_cast<int>(ref.node->children.size());
  std::vector<std::pair<int, std::vector<double>>> rows;
  if (words.size() == static_cast<size_t>(cards::kComboCount) + 3) {
    const int child = ParseInt32(words[2]);
    if (child < 0 || child >= children) ThrowCommandError("invalid child index");
    rows.emplace_back(child, ReadRow(words, 3));
  } else {
    if (words.size() != static_cast<size_t>(children) * cards::kComboCount + 2) ThrowBadArguments(words);
    for (int d = 0; d < children; ++d) rows.emplace_back(d, ReadRow(words, 2 + cards::kComboCount * d));
  }
  // Every row is read and checked before any is written.
  for (const auto& row : rows) CheckStrategyValues(row.second);
  RefuseWhileForgotten();
  for (const auto& [child, values] : rows)
    CheckQuery(engine::SetNodeStrategy(NodeIndex(ref), child, TurnCardFor(*ref.node, ref),
                                       RiverCardFor(*ref.node, ref), values.data()));
  PrintOk(words);
}

void ComboLockNode(const std::vector<std::string>& words) {
  const NodeRef ref = ResolveDecisionPath(words[1]);
  const std::vector<double> values = ReadRow(words, 2);
  CheckQuery(engine::SetComboLocks(NodeIndex(ref), TurnCardFor(*ref.node, ref), RiverCardFor(*ref.node, ref),
                                   values.data()));
  PrintOk(words);
}

// Prints no end line of its own.
void ShowLockedCombos(const std::vector<std::string>& words) {
  const NodeRef ref = ResolveDecisionPath(words[1]);
  std::vector<double> locked(cards::kComboCount, 0.0);
  CheckQuery(engine::GetLockedCombos(NodeIndex(ref), TurnCardFor(*ref.node, ref), RiverCardFor(*ref.node, ref),
                                     locked.data()));
  PrintValueRow(ToHandOrder(locked), "%.12g");
}

constexpr CommandRow kRows[] = {
    // The edits are refused while the solver runs, which reads the strategies and
    // lock records they change.
    {"lock_node", LockNode, 2, kForwarded | kRefusedWhileSolving | kEditsBuiltTree},
    {"unlock_node", LockNode, 2, kForwarded | kRefusedWhileSolving | kEditsBuiltTree},
    {"set_strategy", SetStrategy, kAnyWordCount, kForwarded | kRefusedWhileSolving | kEditsBuiltTree},
    {"combo_lock_node", ComboLockNode, 1328, kForwarded | kRefusedWhileSolving | kEditsBuiltTree},
    {"show_locked_combos", ShowLockedCombos, 2},
};

}  // namespace

std::span<const CommandRow> NodeEditCommands() { return kRows; }

}  // namespace skarvel::frontend
