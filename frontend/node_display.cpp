/*
 * Turns node references into report text. Each report line has one builder that returns a finished
 * string, used by the full block and by the single-line printers alike, so their formats agree.
 * Text goes to AppendOutput only when its line or block is complete, so an error while building
 * leaves no partial one behind. The builders that depend on the kind of node test for a null node
 * first, then the split flag, then look at the node itself.
 */
#include "frontend/node_display.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <utility>

#include "engine/game_tree.h"
#include "engine/node_locks.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

constexpr size_t kValueRowBufferSize = 65536;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures and uses up its argument list, hence the copy; the second writes
  // the text with its terminator. A formatting error gives an empty string.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// Turn and river come from the reference, so a path that crosses a street without naming the card
// shows a shorter board.
std::string BoardLine(const NodeRef& ref) {
  std::string line = cards::CardsToString(tree_record.spot.board.flop);
  if (ref.turn_card >= 0) line += " " + cards::CardsToString(cards::CardBit(ref.turn_card));
  if (ref.river_card >= 0) line += " " + cards::CardsToString(cards::CardBit(ref.river_card));
  return line + "\n";
}

std::string PotLine(const NodeRef& ref) {
  const double oop = ref.node ? ref.node->committed[0] : 0.0;
  const double ip = ref.node ? ref.node->committed[1] : 0.0;
  return Format("%g %g %g\n", oop, ip, TreePot());
}

std::string FlagsLine(const NodeRef& ref) {
  if (ref.node == nullptr) return "flags: " + engine::TreeFlagsText() + "\n";
  if (ref.split) return "flags:\n";
  const int32_t index = GameNodeIndex(*ref.node);
  const std::optional<std::string> text =
      index < 0 ? std::nullopt : engine::NodeLockText(index, ref.turn_card, ref.river_card);
  if (!text) ThrowCommandError("incorrect path");
  return "flags: " + *text + "\n";
}

int ChildCount(const NodeRef& ref) {
  if (ref.node == nullptr) return 1;
  // The node of a split already stands on the street to be dealt: street 2 leaves 52 - 3 = 49
  // cards, street 3 leaves 52 - 4 = 48.
  if (ref.split) return LineNodeStreet(*ref.node) == 2 ? 49 : 48;
  return static_cast<int>(ref.node->children.size());
}

}  // namespace

std::string FormatNodeBlock(const std::string& path, const NodeRef& ref) {
  std::string block = path + "\n";
  block += NodeTypeName(ref);
  block += "\n";
  block += BoardLine(ref);
  block += PotLine(ref);
  block += Format("%d children\n", ChildCount(ref));
  block += FlagsLine(ref);
  return block;
}

void PrintNode(const std::string& path, const NodeRef& ref) { AppendOutput(FormatNodeBlock(path, ref)); }

void PrintBoard(const NodeRef& ref) { AppendOutput(BoardLine(ref)); }
void PrintNodePot(const NodeRef& ref) { AppendOutput(PotLine(ref)); }
void PrintNodeFlags(const NodeRef& ref) { AppendOutput(FlagsLine(ref)); }

void PrintLinePaths(const std::string& prefix, const NodeRef& ref) {
  if (ref.node == nullptr) return;
  // Depth first without recursion: a node's line, then the lines below it, then
  // its next sibling.
  std::vector<std::pair<const LineNode*, std::string>> pending;
  // Pushes in reverse map order, because the stack hands back the last one pushed first.
  auto push_children = [&](const LineNode& node, const std::string& path) {
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
      pending.emplace_back(it->second.get(), path + ":" + ActionLabel(node.amount, it->first));
  };
  push_children(*ref.node, prefix);
  while (!pending.empty()) {
    // The entry is moved out before push_children runs, since growing the vector would invalidate
    // a reference into it.
    auto [node, path] = std::move(pending.back());
    pending.pop_back();
    AppendOutput(path + "\n");
    push_children(*node, path);
  }
}

void PrintValueRow(const std::vector<double>& values, const char* format) {
  std::string row;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) row += ' ';
    row += Format(format, values[i]);
    // The 1 is for the newline: a row of 65534 characters still passes, one of 65535 throws before
    // any of it is printed.
    if (row.size() + 1 >= kValueRowBufferSize) ThrowCommandError("buffer too small");
  }
  row += '\n';
  AppendOutput(row);
}

void PrintValueRow(const std::vector<double>& values, int, const char* format) { PrintValueRow(values, format); }

// Values past the end of a shorter factors stay unchanged.
void MultiplyInPlace(std::vector<double>& values, const std::vector<double>& factors) {
  const size_t count = std::min(values.size(), factors.size());
  for (size_t i = 0; i < count; ++i) values[i] *= factors[i];
}

}  // namespace skarvel::frontend
