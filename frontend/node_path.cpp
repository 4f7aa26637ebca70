#include "frontend/node_path.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/game_tree.h"
#include "frontend/output.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

constexpr double kFoldKey = -1;

[[noreturn]] void ThrowIncorrectPath() { ThrowCommandError("incorrect path"); }

int32_t CardOf(cards::CardMask mask) { return mask != 0 ? std::countr_zero(mask) : -1; }

const LineNode* ChildAt(const LineNode& node, double key) {
  auto it = node.children.find(key);
  return it == node.children.end() ? nullptr : it->second.get();
}

// Deals a card part at `node`: the turn right after the flop closed, the river
// right after the turn closed.
void DealCard(const std::string& part, const LineNode& node, NodeRef& ref) {
  if (part.size() != 2) ThrowIncorrectPath();
  const cards::CardMask mask = cards::ParseCards(part);
  if (cards::CardCount(mask) != 1) ThrowIncorrectPath();
  const int32_t card = CardOf(mask);
  if ((mask & tree_record.spot.board.flop) != 0) ThrowIncorrectPath();
  if (cards::CardRank(card) < TreeLowRank()) ThrowIncorrectPath();
  if (node.parent == nullptr) ThrowIncorrectPath();
  const int parent_street = LineNodeStreet(*node.parent);
  const int street = LineNodeStreet(node);
  if (parent_street == 1 && street == 2) {
    if (ref.turn_card != -1) ThrowIncorrectPath();
    ref.turn_card = card;
  } else if (parent_street == 2 && street == 3) {
    if (ref.river_card != -1 || card == ref.turn_card) ThrowIncorrectPath();
    ref.river_card = card;
  } else {
    ThrowIncorrectPath();
  }
}

}  // namespace

int32_t GameNodeIndex(const LineNode& node) {
  const int32_t index = node.node_index;
  if (engine::game_tree == nullptr || index < 0 || index >= static_cast<int32_t>(engine::game_tree->nodes.size()))
    return -1;
  // Only the root is record 0 of a build; a node added since carries 0 too.
  if (index == 0 && node.parent != nullptr) return -1;
  return index;
}

namespace {

// A node of the line tree and the same node of the built tree's lines.
struct PathWalk {
  LineNode* line;
  const LineNode* built;

  // Moves both to their child of `key`: refused unless the line tree has it with a game
  // node of the last build, which the built lines then have at the same key.
  void Step(double key) {
    auto it = line->children.find(key);
    if (it == line->children.end() || GameNodeIndex(*it->second) < 0) ThrowIncorrectPath();
    const LineNode* twin = ChildAt(*built, key);
    if (twin == nullptr || twin->node_index != it->second->node_index) ThrowIncorrectPath();
    line = it->second.get();
    built = twin;
  }
};

struct ResolvedPath {
  NodeRef ref;               // its node of the built tree's lines
  LineNode* line = nullptr;  // the node of the line tree; null for "r"
};

ResolvedPath ResolvePath(const std::string& path) {
  RequireTree();
  const std::vector<std::string> parts = SplitString(path, ':');
  if (parts.empty() || parts[0] != "r") ThrowIncorrectPath();
  ResolvedPath resolved;
  NodeRef& ref = resolved.ref;
  ref.turn_card = CardOf(tree_record.spot.board.turn);
  ref.river_card = CardOf(tree_record.spot.board.river);
  if (parts.size() == 1) return resolved;
  if (parts[1] != "0") ThrowIncorrectPath();

  PathWalk walk{&SchematicTree(), &BuiltTreeLines()};
  if (GameNodeIndex(*walk.line) != 0 || walk.built->node_index != 0) ThrowIncorrectPath();
  for (size_t i = 2; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    switch (part[0]) {
      case 'f':
        walk.Step(kFoldKey);
        ref.split = false;
        break;
      case 'c': {
        if (walk.built->children.empty()) ThrowIncorrectPath();
        const LineNode* node = walk.built;
        walk.Step(node->amount);
        ref.split = LeadsToDeal(*node, *walk.built);
        break;
      }
      case 'b': {
        // NaN breaks the ordering of the children map: a lookup could land on any child.
        const double amount = ParseReal(part.substr(1));
        if (!std::isfinite(amount)) ThrowIncorrectPath();
        walk.Step(amount);
        ref.split = false;
        break;
      }
      default:
        DealCard(part, *walk.built, ref);
        ref.split = false;
        break;
    }
  }
  ref.node = walk.built;
  resolved.line = walk.line;
  return resolved;
}

}  // namespace

NodeRef ParseNodePath(const std::string& path) { return ResolvePath(path).ref; }

LineNode* LineTreeNodeOfPath(const std::string& path) { return ResolvePath(path).line; }

NodeRef MakeNodeRef(const LineNode* node, int32_t turn_card, int32_t river_card) {
  NodeRef ref{node, turn_card, river_card, false};
  if (node == nullptr) return ref;
  const int street = LineNodeStreet(*node);
  if (street < 2) ref.turn_card = -1;
  if (street < 3) ref.river_card = -1;
  return ref;
}

const char* NodeTypeName(const NodeRef& ref) {
  if (ref.node == nullptr) return "ROOT";
  if (ref.split) return "SPLIT_NODE";
  if (ref.node->children.empty()) return "END_NODE";
  return ref.node->player == 1 ? "IP_DEC" : "OOP_DEC";
}

bool IsDecisionNode(const NodeRef& ref) {
  const std::string_view name = NodeTypeName(ref);
  return name == "OOP_DEC" || name == "IP_DEC";
}

bool IsRootPath(const NodeRef& ref) { return ref.node == nullptr; }

std::string ActionLabel(double node_amount, double amount) {
  if (amount > node_amount) {
    // Amounts of the lines are whole numbers; keep the conversion defined for any.
    const double whole = std::trunc(amount);
    const long long value = whole < 9.2e18 ? static_cast<long long>(whole) : std::numeric_limits<long long>::max();
    return "b" + std::to_string(value);
  }
  return amount >= 0 ? "c" : "f";
}

std::string ChildActionLabel(const NodeRef& ref, int i) {
  if (ref.node == nullptr || i < 0 || i >= static_cast<int>(ref.node->children.size())) return std::string();
  auto it = ref.node->children.rbegin();
  std::advance(it, i);
  return ActionLabel(ref.node->amount, it->first);
}

int32_t ChildPosition(const NodeRef& ref, const LineNode* child) {
  if (ref.node == nullptr) return -1;
  int32_t position = 0;
  for (auto it = ref.node->children.rbegin(); it != ref.node->children.rend(); ++it, ++position)
    if (it->second.get() == child) return position;
  return -1;
}

cards::CardMask NodeBoardMask(const NodeRef& ref) {
  cards::CardMask mask = tree_record.spot.board.flop;
  if (ref.turn_card >= 0) mask |= cards::CardBit(ref.turn_card);
  if (ref.river_card >= 0) mask |= cards::CardBit(ref.river_card);
  return mask;
}

}  // namespace skarvel::frontend
