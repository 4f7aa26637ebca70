#include "frontend/line_tree.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {


namespace {

constexpr double kFoldKey = -1;
constexpr int kRiverStreet = 3;

std::unique_ptr<LineNode>& RootStorage() {
  static std::unique_ptr<LineNode> root = std::make_unique<LineNode>();
  return root;
}

// An amount word, a whole number. Words without a number, and numbers with a
// fraction ("2.5", which would be another amount than the one typed), throw
// std::invalid_argument; NaN, infinities and amounts beyond int32 are the
// bad-arguments error (they could neither match a key nor fit a stack).
double ReadAmount(const std::vector<std::string>& words, const std::string& word) {
  const double amount = ParseReal(word);
  if (!(amount >= INT32_MIN && amount <= INT32_MAX)) ThrowBadArguments(words);
  if (amount != std::floor(amount)) throw std::invalid_argument("not a whole number");
  return amount;
}

LineNode* ChildAt(LineNode& node, double key) {
  auto it = node.children.find(key);
  return it == node.children.end() ? nullptr : it->second.get();
}

LineNode& AddChild(LineNode& node, double key) {
  auto child = std::make_unique<LineNode>();
  child->parent = &node;
  LineNode& added = *child;
  node.children[key] = std::move(child);
  return added;
}

// The node whose player acted to reach `node`: its parent, or the grandparent when
// the parent marks a deal.
const LineNode* ActingNode(const LineNode& node) {
  const LineNode* parent = node.parent;
  if (parent != nullptr && parent->player < 0 && parent->parent != nullptr) parent = parent->parent;
  return parent;
}

}  // namespace

LineNode& SchematicTree() { return *RootStorage(); }

void ReplaceSchematicTree(std::unique_ptr<LineNode> root) { RootStorage() = std::move(root); }

std::unique_ptr<LineNode> ExchangeSchematicTree(std::unique_ptr<LineNode> root) {
  std::swap(RootStorage(), root);
  return root;
}

void ClearLines() { ReplaceSchematicTree(std::make_unique<LineNode>()); }

std::unique_ptr<LineNode> CopyLineTree(const LineNode& node) {
  auto copy = std::make_unique<LineNode>();
  copy->player = node.player;
  copy->street_offset = node.street_offset;
  copy->bet_count = node.bet_count;
  copy->node_index = node.node_index;
  copy->amount = node.amount;
  copy->committed[0] = node.committed[0];
  copy->committed[1] = node.committed[1];
  for (const auto& [key, child] : node.children) {
    std::unique_ptr<LineNode> child_copy = CopyLineTree(*child);
    child_copy->parent = copy.get();
    copy->children.emplace(key, std::move(child_copy));
  }
  return copy;
}

void AddLineImpl(const std::vector<std::string>& words, bool force) {
  if (words.size() > kMaxLineAmounts + 1) ThrowBadArguments(words);
  // Every amount is read and checked before the tree changes: a refused line adds nothing.
  std::vector<double> amounts;
  double previous = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    const double amount = ReadAmount(words, words[i]);
    if (amount < previous) ThrowBadArguments(words);
    amounts.push_back(amount);
    previous = amount;
  }

  LineNode& root = SchematicTree();
  root.player = 0;
  root.street_offset = 0;
  root.bet_count = 0;
  root.amount = 0;
  root.committed[0] = root.committed[1] = 0;

  LineNode* node = &root;
  double last = 0;
  int player = 0;
  bool first_check = false;
  int street = 0;
  int raises = 0;
  for (const double amount : amounts) {
    if (force) std::erase_if(node->children, [&](const auto& entry) { return entry.first != amount; });

    bool created = false;
    if (LineNode* child = ChildAt(*node, amount)) {
      node = child;
    } else {
      node = &AddChild(*node, amount);
      created = true;
    }

    if (amount > last) {  // a bet or raise
      ++raises;
      player = 1 - player;
      first_check = false;
      last = amount;
    } else if (raises > 0) {  // a call closes the street
      ++street;
      raises = 0;
      first_check = false;
      player = 0;
    } else if (!first_check) {  // the first check of a street
      player = 1 - player;
      first_check = true;
    } else {  // a check behind closes the street
      ++street;
      raises = 0;
      first_check = false;
      player = 0;
    }

    node->street_offset = street;
    node->player = player;
    node->bet_count = raises;
    node->amount = amount;
    const LineNode* acting = ActingNode(*node);
    const int actor = acting->player < 0 ? 0 : acting->player;
    node->committed[actor] = amount;
    node->committed[1 - actor] = acting->committed[1 - actor];

    if (created && (raises > 0 || first_check)) {
      if (ChildAt(*node, amount) == nullptr) {  // the call, or the check behind
        LineNode& answer = AddChild(*node, amount);
        answer.amount = amount;
        answer.committed[0] = answer.committed[1] = amount;
        answer.street_offset = street;
      }
      if (raises > 0 && ChildAt(*node, kFoldKey) == nullptr) {
        LineNode& fold = AddChild(*node, kFoldKey);
        // The folding player stays at the level matched before the bet.
        const double matched = node->parent->amount;
        const int folder = node->player;
        fold.amount = matched;
        fold.committed[folder] = matched;
        fold.committed[1 - folder] = amount;
        fold.street_offset = street;
      }
    }
  }
}

void RemoveLine(const std::vector<std::string>& words) {
  LineNode* node = &SchematicTree();
  double previous = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    double amount = ReadAmount(words, words[i]);
    if (amount == 0 && previous > 0) amount = kFoldKey;  // the fold is written as 0 after a bet
    previous = amount;
    LineNode* child = ChildAt(*node, amount);
    if (child == nullptr) return;  // the line leaves the tree: later words are not read
    if (i + 1 == words.size()) {
      node->children.erase(amount);
      return;
    }
    node = child;
  }
}

double MaxLineAmount(const LineNode& node, double start) {
  double max = std::max(start, node.amount);
  for (const auto& [key, child] : node.children) max = MaxLineAmount(*child, max);
  return max;
}

int LineNodeStreet(const LineNode& node) { return node.street_offset + tree_record.spot.start_street; }

bool LeadsToDeal(const LineNode& node, const LineNode& child) {
  // The lines count the river's closing action as one street more, past the last.
  return child.street_offset > node.street_offset && LineNodeStreet(child) <= kRiverStreet;
}

void FlattenLineTree(std::vector<engine::FlatNode>& records, LineNode& node, int parent, double key,
                     int start_street, double pot) {
  const int index = int(records.size());
  node.node_index = index;
  if (!node.children.empty())
    records.push_back({engine::kDecisionNode, parent, node.player, node.street_offset + start_street, 0.0});
  else
    records.push_back({key >= 0 ? engine::kShowdownNode : engine::kFoldNode, parent, -1, -1,
                       node.amount + 0.5 * pot});
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
    FlattenLineTree(records, *it->second, index, it->first, start_street, pot);
}

void CopyNodeIndices(const LineNode& from, LineNode& to) noexcept {
  to.node_index = from.node_index;
  for (auto [mine, theirs] = std::pair(to.children.begin(), from.children.begin());
       mine != to.children.end() && theirs != from.children.end(); ++mine, ++theirs)
    CopyNodeIndices(*theirs->second, *mine->second);
}

void PrintLines(const LineNode& node, const std::string& indent, double key) {
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
    const double child_key = it->first;
    const char* label;
    if (child_key == key)
      label = node.bet_count == 0 ? "check" : (key > 0 ? "call" : "bet");
    else
      label = child_key > key ? "bet" : "fold";
    if (node.player < 0)
      PrintOut("%sdeal\n", indent.c_str());
    else
      PrintOut("%s%d,%d: %s %.1f\n", indent.c_str(), LineNodeStreet(node), node.player, label, child_key);
    PrintLines(*it->second, indent + "  ", child_key);
  }
}

}  // namespace skarvel::frontend
