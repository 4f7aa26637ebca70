#include "engine/node_locks.h"

#include <gtest/gtest.h>

#include "engine/node_board.h"
#include "engine/tree_compression.h"
#include "storage/lock_record.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Decision;
using testing::Records;
using testing::Showdown;

// A turn tree (board Td 9d 6h Qc): OOP's turn node 0, IP's 1, river nodes 2 and
// 3, the showdown 4. Float storages serve every street of a turn tree.
class NodeLocksTest : public testing::EngineTreeTest {
 protected:
  void SetUp() override {
    BuildSpec spec;
    spec.records = Records(CheckDown(2, 60));
    spec.turn_card = Card("Qc");
    CreateGameTree(spec.Input());
    ASSERT_TRUE(ApplyCompression({}));
  }
  static storage::ComboLockRecord& Record(int node, int turn, int river) {
    const cards::BoardIndices board = *MapNodeBoard(*game_tree, node, turn, river);
    return *game_tree->nodes[node].regret_storage->LockRecord(board.turn, board.river);
  }
};

TEST_F(NodeLocksTest, FlagsNameTheLockOfTheNodesBoard) {
  const int qc = Card("Qc"), two = Card("2s"), three = Card("3h");
  EXPECT_EQ(NodeLockText(0, qc, -1), "");
  Record(0, qc, -1).flags = storage::kLocked;
  EXPECT_EQ(NodeLockText(0, qc, -1), "LOCKED");
  Record(2, qc, two).flags = storage::kLocked | storage::kComboLocked;
  EXPECT_EQ(NodeLockText(2, qc, two), "LOCKED COMBO_LOCKED");
  EXPECT_EQ(NodeLockText(2, qc, three), "");  // another river board
  Record(3, qc, three).flags = storage::kComboLocked;
  EXPECT_EQ(NodeLockText(3, qc, three), "COMBO_LOCKED");
  EXPECT_EQ(NodeLockText(4, -1, -1), "");  // terminal: no storage, no cards needed
}

TEST_F(NodeLocksTest, CardsThatNameNoBoardOfTheStreetAreRefused) {
  const int qc = Card("Qc");
  struct Case {
    int node, turn, river;
  };
  const Case refused[] = {
      {0, -1, -1},             // turn node without its turn card
      {2, qc, -1},             // river node without a river card
      {2, qc, qc},             // river equal to the turn
      {2, -1, Card("2s")},     // river without a turn
      {2, qc, Card("Td")},     // a board card as river
      {0, Card("2s"), -1},     // a turn the tree was not built on
      {99, qc, -1},            // no such node
  };
  for (const Case& c : refused) EXPECT_FALSE(NodeLockText(c.node, c.turn, c.river).has_value()) << c.node;
  FreeGameTree();
  EXPECT_FALSE(NodeLockText(0, qc, -1).has_value());
}

TEST_F(NodeLocksTest, EvBoostIsStoredOnTheNode) {
  SetNodeEVBoost(1, 0.25f);
  EXPECT_EQ(game_tree->nodes[1].ev_boost, 0.25f);
  SetNodeEVBoost(-1, 0.5f);
  SetNodeEVBoost(1000, 0.5f);
  FreeGameTree();
  SetNodeEVBoost(1, 0.5f);  // nothing without a tree
}

}  // namespace
}  // namespace skarvel::engine
