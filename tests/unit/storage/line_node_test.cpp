/*
 * Checks how a LineNode tree is written to bytes and read back. Trees are either built in memory,
 * written, read and compared node by node, or their bytes are put together by hand so that odd and
 * damaged records reach ReadLineNode. A record holds a node's fields and child count, then a key
 * and a whole record for each child, so reading recurses, and both depth and child count have
 * limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "storage/io/line_node.h"

namespace skarvel::storage {
namespace {

// The parent's map owns the child through its unique_ptr, so the returned raw pointer lasts only
// as long as that entry. Adding a second child under the same key destroys the first and leaves
// earlier pointers to it dangling.
LineNode* AddChild(LineNode& parent, double key, int32_t player) {
  auto child = std::make_unique<LineNode>();
  child->parent = &parent;
  child->player = player;
  child->amount = key;
  LineNode* raw = child.get();
  parent.children[key] = std::move(child);
  return raw;
}

void ExpectSameTree(const LineNode& a, const LineNode& b) {
  EXPECT_EQ(a.player, b.player);
  EXPECT_EQ(a.street_offset, b.street_offset);
  EXPECT_EQ(a.bet_count, b.bet_count);
  EXPECT_EQ(a.node_index, b.node_index);
  EXPECT_EQ(a.amount, b.amount);
  EXPECT_EQ(a.committed[0], b.committed[0]);
  EXPECT_EQ(a.committed[1], b.committed[1]);
  // The sizes must agree before the loop below, which advances both iterators but tests only the
  // one of a. ASSERT leaves just this call, so the callers up the recursion go on comparing.
  ASSERT_EQ(a.children.size(), b.children.size());
  for (auto ia = a.children.begin(), ib = b.children.begin(); ia != a.children.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    // Parent pointers are not stored values that can be compared between trees; the copy's
    // children must point into the copy itself.
    EXPECT_EQ(ib->second->parent, &b);
    ExpectSameTree(*ia->second, *ib->second);
  }
}

// Record bytes of one node without children, then its child count.
void PutNode(MemoryWriter& w, int32_t player, int32_t child_count) {
  w.WriteValue<int32_t>(player);
  w.WriteValue<int32_t>(0);
  w.WriteValue<int32_t>(0);
  w.WriteValue<int32_t>(0);
  w.WriteValue<double>(0);
  w.WriteValue<double>(0);
  w.WriteValue<double>(0);
  w.WriteValue<int32_t>(child_count);
}

TEST(LineNodeRecord, RoundTripKeepsFieldsAndWritesKeysLargestFirst) {
  LineNode root;
  root.player = 0;
  root.node_index = 0;
  root.committed[0] = 5.5;
  root.committed[1] = 7.25;
  LineNode* bet = AddChild(root, 50.0, 1);  // added out of key order
  AddChild(root, -1.0, 1);
  AddChild(root, 0.0, 1);
  bet->street_offset = 1;
  bet->bet_count = 2;
  bet->node_index = 17;
  // A grandchild makes the round trip cover nested records, not just one level of children.
  AddChild(*bet, 150.0, 0)->player = -1;

  MemoryWriter writer;
  WriteLineNode(root, writer);
  // 44 bytes per node, 8 per key: 5 nodes, 4 keys.
  EXPECT_EQ(writer.bytes.size(), 5u * 44 + 4 * 8);
  // The first child written is the largest amount (the bet), the last the fold.
  double first_key;
  std::memcpy(&first_key, writer.bytes.data() + 44, sizeof first_key);
  EXPECT_EQ(first_key, 50.0);
  double last_key;
  // The fold has no children, so its key and record are the final 8 + 44 bytes.
  std::memcpy(&last_key, writer.bytes.data() + writer.bytes.size() - 44 - 8, sizeof last_key);
  EXPECT_EQ(last_key, -1.0);

  LineNode copy;
  MemoryReader reader(writer.bytes);
  ReadLineNode(copy, reader);
  ExpectSameTree(root, copy);
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(LineNodeRecord, ZeroOrNegativeChildCountMeansNoChildren) {
  for (int32_t count : {0, -3}) {
    MemoryWriter w;
    PutNode(w, 1, count);
    LineNode node;
    MemoryReader reader(w.bytes);
    ReadLineNode(node, reader);
    EXPECT_TRUE(node.children.empty());
    EXPECT_EQ(node.player, 1);
  }
}

TEST(LineNodeRecord, RepeatedKeyReplacesTheEarlierChild) {
  MemoryWriter w;
  PutNode(w, 0, 2);
  w.WriteValue<double>(10.0);
  PutNode(w, 1, 0);
  w.WriteValue<double>(10.0);
  PutNode(w, -1, 0);
  LineNode node;
  MemoryReader reader(w.bytes);
  ReadLineNode(node, reader);
  ASSERT_EQ(node.children.size(), 1u);
  // Both children are read in full, and the later one, with player -1, wins.
  EXPECT_EQ(node.children.at(10.0)->player, -1);
}

TEST(LineNodeRecord, RefusesMalformedRecords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    MemoryWriter w;  // NaN key
    PutNode(w, 0, 1);
    // NaN compares false with every number, so it has no place in an ordered map.
    w.WriteValue(std::numeric_limits<double>::quiet_NaN());
    PutNode(w, 1, 0);
    cases.push_back({"nan key", w.bytes});
  }
  {
    MemoryWriter w;  // child count above the limit
    PutNode(w, 0, kMaxLineChildren + 1);
    cases.push_back({"too many children", w.bytes});
  }
  {
    MemoryWriter w;  // a chain deeper than the limit
    // This writes kMaxLineDepth + 2 nodes, the root being at depth 0, so the last stands at depth
    // kMaxLineDepth + 1.
    for (int d = 0; d <= kMaxLineDepth + 1; ++d) {
      PutNode(w, 0, 1);
      w.WriteValue<double>(1.0);
    }
    cases.push_back({"too deep", w.bytes});
  }
  {
    MemoryWriter w;  // truncated in the middle of a child
    PutNode(w, 0, 2);
    w.WriteValue<double>(1.0);
    PutNode(w, 1, 0);
    w.WriteValue<double>(2.0);
    // Only the player of the second child is present, 4 of its 44 bytes.
    w.WriteValue<int32_t>(1);
    // This case has to stay last, because the check after the loop takes it with cases.back().
    cases.push_back({"truncated", w.bytes});
  }
  for (const Case& c : cases) {
    LineNode node;
    MemoryReader reader(c.bytes);
    EXPECT_THROW(ReadLineNode(node, reader), IOException) << c.name;
  }
  // The truncated record keeps the child read before the failure.
  LineNode node;
  MemoryReader reader(cases.back().bytes);
  EXPECT_THROW(ReadLineNode(node, reader), IOException);
  // A size of 1 also shows that the half-read child under 2.0 is not left in the tree.
  EXPECT_EQ(node.children.size(), 1u);
  EXPECT_TRUE(node.children.count(1.0));
}

TEST(LineNodeRecord, AcceptsTheDepthLimit) {
  MemoryWriter w;
  for (int d = 0; d < kMaxLineDepth; ++d) {
    PutNode(w, 0, 1);
    w.WriteValue<double>(1.0);
  }
  // The leaf ends a chain of kMaxLineDepth links, the longest that is still read.
  PutNode(w, 0, 0);
  LineNode node;
  MemoryReader reader(w.bytes);
  ReadLineNode(node, reader);
  int depth = 0;
  for (const LineNode* n = &node; !n->children.empty(); n = n->children.begin()->second.get()) ++depth;
  EXPECT_EQ(depth, kMaxLineDepth);
}

}  // namespace
}  // namespace skarvel::storage
