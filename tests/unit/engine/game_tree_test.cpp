#include <gtest/gtest.h>

#include "engine/game_tree.h"
#include "engine/node_storage.h"
#include "engine/settings.h"
#include "storage/storage_factory.h"
#include "storage/river_layout.h"
#include "storage/river_storage.h"
#include "storage/storage_unit.h"
#include "storage/turn_storage.h"

namespace skarvel::engine {
namespace {

// A flop decision node with a call to the river (decision) and a fold; the river
// decision node has a showdown and a fold. Made in place: a tree is never moved.
void MakeSmallTree(GameTree& tree) {
  tree.nodes.resize(6);
  auto set = [&](int32_t id, NodeKind kind, int32_t parent, int32_t street, std::vector<int32_t> children) {
    GameNode& node = tree.nodes[id];
    node.kind = kind;
    node.parent = parent;
    node.street = street;
    node.children = std::move(children);
    node.parent_node = parent >= 0 ? &tree.nodes[parent] : nullptr;
  };
  set(0, kDecisionNode, -1, 1, {1, 2});
  set(1, kDecisionNode, 0, 3, {3, 4});
  set(2, kFoldNode, 0, 1, {});
  set(3, kShowdownNode, 1, 3, {});
  set(4, kFoldNode, 1, 3, {});
  set(5, kShowdownNode, -1, 3, {});
  tree.board_tables = std::make_unique<cards::BoardTables>();
  tree.board_tables->hands.resize(40);
  tree.board_tables->turn_hand_counts = {30, 31};
  tree.river_layouts.resize(3);
  tree.river_layouts[2] = std::make_unique<storage::RiverLayout>(storage::BuildRiverLayout(2, {{5, 6}, {7}}));
}

TEST(GameTree, CountsTerminalsBelowANode) {
  GameTree tree;
  MakeSmallTree(tree);
  EXPECT_EQ(CountTerminalNodes(tree, 0), 3);
  EXPECT_EQ(CountTerminalNodes(tree, 1), 2);  // all children terminals: the child count
  EXPECT_EQ(CountTerminalNodes(tree, 3), 1);
}

TEST(GameTree, FlagsText) {
  EXPECT_EQ(TreeFlagsText(), "");  // no tree
  GameTree tree;
  MakeSmallTree(tree);
  game_tree = &tree;
  EXPECT_EQ(TreeFlagsText(), "NEW_TREE");
  tree.flags |= kIsomorphismOn;
  EXPECT_EQ(TreeFlagsText(), "ISOMORPHISM_ON NEW_TREE");
  tree.flags = kIsomorphismOn | kIncompleteTree;
  EXPECT_EQ(TreeFlagsText(), "INCOMPLETE_TREE ISOMORPHISM_ON");
  tree.flags = 0;
  EXPECT_EQ(TreeFlagsText(), "");
  game_tree = nullptr;
}

TEST(GameTree, SplitStateCopyLeavesPathReach) {
  SplitCardState source, copy;
  source.reach[1].Resize(3, false);
  for (int h = 0; h < 3; ++h) source.reach[1].data[h] = h + 0.5f;
  source.values[0] = eval::FloatBuffer(4);  // four zeros, no data
  source.path_reach[0] = 1;
  source.no_accumulate = 1;
  source.resolved_mask = 0x21;
  source.CopyTo(copy);
  ASSERT_TRUE(copy.reach[1].HasData());
  EXPECT_NE(copy.reach[1].data, source.reach[1].data);
  EXPECT_EQ(copy.reach[1].data[2], 2.5f);
  EXPECT_FALSE(copy.values[0].HasData());
  EXPECT_EQ(copy.values[0].count, 4);
  EXPECT_EQ(copy.path_reach[0], 0);
  EXPECT_EQ(copy.no_accumulate, 1);
  EXPECT_EQ(copy.resolved_mask, 0x21u);
}

TEST(NodeStorage, CreatesByStreetAndCountsRiverEntries) {
  GameTree tree;
  MakeSmallTree(tree);
  NodeStorageContext context = TreeStorageContext(tree);
  EXPECT_EQ(context.root_street, 1);
  // A terminal keeps its (null) storages and the counters.
  EXPECT_TRUE(CreateNodeStorage(tree.nodes[3], nullptr, context));
  EXPECT_EQ(tree.nodes[3].regret_storage, nullptr);

  // A flop node: two units, sized later by Allocate, so no entries yet.
  ASSERT_TRUE(CreateNodeStorage(tree.nodes[0], nullptr, context));
  EXPECT_NE(dynamic_cast<storage::StorageUnit*>(tree.nodes[0].regret_storage.get()), nullptr);
  EXPECT_NE(dynamic_cast<storage::StorageUnit*>(tree.nodes[0].average_storage.get()), nullptr);
  EXPECT_EQ(tree.nodes[0].regret_storage->HandCount(-1, -1), 40);
  EXPECT_EQ(tree.storage_entries[1], 0u);

  // A river node of a river tree: RiverStorage pair, entries counted each time.
  context.root_street = 3;
  const storage::RiverLayout* layout = tree.river_layouts[2].get();
  ASSERT_TRUE(CreateNodeStorage(tree.nodes[1], layout, context));
  tree.nodes[1].allocated = 1;
  ASSERT_TRUE(CreateNodeStorage(tree.nodes[1], layout, context));
  EXPECT_EQ(tree.nodes[1].allocated, 0);
  EXPECT_NE(dynamic_cast<storage::RiverStorage*>(tree.nodes[1].regret_storage.get()), nullptr);
  EXPECT_NE(dynamic_cast<storage::RiverStorage*>(tree.nodes[1].average_storage.get()), nullptr);
  EXPECT_EQ(tree.storage_entries[3], 2u * layout->entry_count);

  // Without river strategies, no secondary.
  context.river_strategy = false;
  ASSERT_TRUE(CreateNodeStorage(tree.nodes[1], layout, context));
  context.river_strategy = true;
  EXPECT_EQ(tree.nodes[1].average_storage, nullptr);

  // A turn node of a tree without averaging: one turn storage.
  tree.nodes[0].street = 2;
  context.average = false;
  ASSERT_TRUE(CreateNodeStorage(tree.nodes[0], nullptr, context));
  auto* turn = dynamic_cast<storage::TurnStorage*>(tree.nodes[0].regret_storage.get());
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->UnitCount(), 2);
  EXPECT_EQ(turn->HandCount(1, -1), 31);
  EXPECT_EQ(tree.nodes[0].average_storage, nullptr);
}

TEST(NodeStorage, ReportsClassesThisProgramLacks) {
  GameTree tree;
  MakeSmallTree(tree);
  const NodeStorageContext context = TreeStorageContext(tree);  // a flop tree: 16-bit river regrets
  const storage::RiverLayout* layout = tree.river_layouts[2].get();
  storage::StorageShape shape;
  shape.layout = layout;
  const bool available = storage::CreateStorage({storage::StorageClass::kShortRiverStorage}, shape) != nullptr;
  EXPECT_EQ(CreateNodeStorage(tree.nodes[1], layout, context), available);
  if (!available) {
    EXPECT_EQ(tree.nodes[1].regret_storage, nullptr);
    EXPECT_EQ(tree.nodes[1].average_storage, nullptr);
    EXPECT_EQ(tree.storage_entries[3], 0u);
  }
}

}  // namespace
}  // namespace skarvel::engine
