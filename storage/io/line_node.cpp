/*
 * Writes a tree of nodes to a byte sink and reads it back by recursion, parents before children.
 * Both directions take the fields in the same order and width with no tags between them, so a
 * change on one side needs its match on the other. Only reading checks limits, as its counts and
 * nesting come from the data.
 */
#include "storage/io/line_node.h"

#include <cmath>

#include "storage/io/io_exception.h"

namespace skarvel::storage {
namespace {

void WriteFields(const LineNode& node, BinaryWriter& writer) {
  writer.WriteValue(node.player);
  writer.WriteValue(node.street_offset);
  writer.WriteValue(node.bet_count);
  writer.WriteValue(node.node_index);
  writer.WriteValue(node.amount);
  writer.WriteValue(node.committed[0]);
  writer.WriteValue(node.committed[1]);
}

void ReadNode(LineNode& node, BinaryReader& reader, int depth) {
  // The starting node has depth 0, so a node at depth 256 is still read and one at 257 throws
  // before its fields are.
  if (depth > kMaxLineDepth) ThrowCorruptData("line tree too deep");
  node.player = reader.ReadValue<int32_t>();
  node.street_offset = reader.ReadValue<int32_t>();
  node.bet_count = reader.ReadValue<int32_t>();
  node.node_index = reader.ReadValue<int32_t>();
  node.amount = reader.ReadValue<double>();
  node.committed[0] = reader.ReadValue<double>();
  node.committed[1] = reader.ReadValue<double>();
  const int32_t child_count = reader.ReadValue<int32_t>();
  if (child_count > kMaxLineChildren) ThrowCorruptData("too many line children");
  for (int32_t k = 0; k < child_count; ++k) {
    const double key = reader.ReadValue<double>();
    // NaN would break the ordering that std::map relies on.
    if (std::isnan(key)) ThrowCorruptData("line key is not a number");
    auto child = std::make_unique<LineNode>();
    child->parent = &node;
    ReadNode(*child, reader, depth + 1);
    // Stored only once its whole subtree has been read; a repeated key replaces, and so destroys,
    // the earlier child.
    node.children[key] = std::move(child);
  }
}

}  // namespace

void WriteLineNode(const LineNode& node, BinaryWriter& writer) {
  WriteFields(node, writer);
  writer.WriteValue(static_cast<int32_t>(node.children.size()));
  // Children go out in decreasing amount: bets from the largest, the check or call, the fold.
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
    writer.WriteValue(it->first);
    WriteLineNode(*it->second, writer);
  }
}

void ReadLineNode(LineNode& node, BinaryReader& reader) { ReadNode(node, reader, 0); }

}  // namespace skarvel::storage
