// A node of the schematic betting lines (the line tree) and its binary record in
// tree files: the node's fields, its child count, then per child (in decreasing key order)
// the double key and the child's record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"

namespace skarvel::storage {

struct LineNode {
  LineNode* parent = nullptr;
  std::map<double, std::unique_ptr<LineNode>> children;  // key: the child's amount
  int32_t player = 0;         // 0 OOP, 1 IP; negative for a deal
  int32_t street_offset = 0;  // betting rounds closed above the node
  int32_t bet_count = 0;      // bets and raises in the current round
  int32_t node_index = -1;    // index of the node's GameNode; -1 until a build places it
  double amount = 0.0;
  double committed[2] = {0.0, 0.0};
};

// Limits on a record read from a file: nesting depth and children per node.
inline constexpr int kMaxLineDepth = 256;
inline constexpr int32_t kMaxLineChildren = 1024;

void WriteLineNode(const LineNode& node, BinaryWriter& writer);

// Reads a record into an existing node. A deeper record, a node with more than
// kMaxLineChildren children or a NaN key throws IOException; so do reader
// errors. Children already stored stay in the tree; the child being read when
// the error happens is destroyed.
void ReadLineNode(LineNode& node, BinaryReader& reader);

}  // namespace skarvel::storage
