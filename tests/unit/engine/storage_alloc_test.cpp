/*
 * The tests cover the two steps that give a game tree its storages: creating a regret and an
 * average object for the decision nodes, and allocating them afterwards. For allocation, recording
 * storages replace the real ones and log the node index of each Allocate call in one shared list,
 * from which order, retry and omission can be read. For creation, a prepared tree is reallocated
 * and its entry and byte counters are compared with sums over the river layouts, or its old
 * objects are checked to be still in place.
 */
#include "engine/storage_alloc.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/tree_compression.h"
#include "storage/lock_record.h"
#include "storage/storage_factory.h"
#include "storage/storage_interface.h"
#include "unit/engine/inert_storage.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BetOrCheckFromFlop;
using testing::BuildSpec;
using testing::Card;
using testing::CheckDown;
using testing::Decision;
using testing::Records;
using testing::Showdown;

// A storage that records every Allocate call and fails while `failing` is set.
class RecordingStorage final : public testing::InertStorage {
 public:
  // Both arguments are kept as references, so a test can change the outcome of later calls after
  // the storages are built. The list and the flag must therefore outlive the storage.
  RecordingStorage(std::vector<int32_t>& calls, const bool& failing) : calls_(calls), failing_(failing) {}
  bool Allocate(int32_t node_index) override {
    // The call is logged before the result is decided, so a failed attempt shows up in the list
    // too.
    calls_.push_back(node_index);
    return !failing_;
  }

 private:
  std::vector<int32_t>& calls_;
  const bool& failing_;
};

class StorageAllocTest : public testing::EngineTreeTest {
 protected:
  // A flop tree whose decisions get recording storages; node `failing_node`'s
  // regret storage fails while fail_ is set.
  void UseRecordingStorages(GameTree& tree, int32_t failing_node) {
    // An index that matches no node, such as -1, gives a tree in which no allocation fails.
    // Average storages succeed in either case.
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
      GameNode& node = tree.nodes[i];
      if (!node.IsDecision()) continue;
      node.regret_storage =
          std::make_unique<RecordingStorage>(calls_, int32_t(i) == failing_node ? fail_ : never_);
      node.average_storage = std::make_unique<RecordingStorage>(calls_, never_);
    }
  }
  std::vector<int32_t> calls_;
  bool fail_ = true;
  // A member rather than a literal false, because the storages keep a reference to it and a
  // temporary would be gone once they are constructed.
  const bool never_ = false;
};

TEST_F(StorageAllocTest, AllocationStopsAtAFailureAndGoesOnFromIt) {
  GameTree tree;
  BuildTreeNodes(tree, Records(BetOrCheckFromFlop()));
  UseRecordingStorages(tree, 4);

  EXPECT_FALSE(EnsureStorageAllocated(tree));
  // Nodes 0..3 each allocate both storages; node 4's regret storage fails first.
  EXPECT_EQ(calls_, (std::vector<int32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4}));
  EXPECT_FALSE(tree.storage_allocated);
  EXPECT_TRUE(tree.nodes[3].allocated);
  EXPECT_FALSE(tree.nodes[4].allocated);

  calls_.clear();
  // The storage of node 4 reads this flag through its reference, so the same object now succeeds
  // without being replaced.
  fail_ = false;
  EXPECT_TRUE(EnsureStorageAllocated(tree));
  EXPECT_EQ(calls_.front(), 4);  // retries the failed node, never the ones before
  EXPECT_TRUE(tree.storage_allocated);
  for (const GameNode& node : tree.nodes) EXPECT_EQ(node.allocated, node.IsDecision() ? 1 : 0);

  // Once the whole tree is marked allocated, a further call must not reach a single storage.
  calls_.clear();
  EXPECT_TRUE(EnsureStorageAllocated(tree));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(StorageAllocTest, NodeAllocationWaitsForAForgottenStreet) {
  GameTree tree;
  BuildTreeNodes(tree, Records(BetOrCheckFromFlop()));
  UseRecordingStorages(tree, -1);
  AllocateNodeStorage(tree, 0, true);
  // Even a failing storage logs its call, so an empty list proves that Allocate was never reached.
  EXPECT_TRUE(calls_.empty());
  for (const GameNode& node : tree.nodes) EXPECT_FALSE(node.allocated);
}

// Turn trees keep float river storages, which this program has with every pair.
TEST_F(StorageAllocTest, ReallocationCountsRiverEntriesOnly) {
  // Three river decisions with two, two and one children, so the expected sum takes in layouts for
  // different action counts.
  const testing::Node river = Decision(0, 3, {Decision(1, 3, {Showdown(80), testing::Fold(60)}),
                                              Decision(1, 3, {Showdown(60)})});
  BuildSpec spec;
  spec.records = Records(Decision(0, 2, {Decision(1, 2, {river})}));
  spec.turn_card = Card("Qc");
  for (int average_mode : {1, 0}) {
    PreparedTree prepared = PrepareGameTree(spec.Input());
    GameTree& tree = *prepared.tree;
    tree.average_mode = average_mode;
    // A nonzero count makes the reset to 0 visible after the storages are created.
    tree.iterations = 12;
    ASSERT_TRUE(ReallocateNodeStorage(tree));
    uint64_t river_entries = 0;
    for (const GameNode& node : tree.nodes) {
      if (!node.IsDecision()) continue;
      EXPECT_NE(node.regret_storage, nullptr);
      EXPECT_EQ(node.average_storage != nullptr, average_mode != 0);
      if (node.street == 3) river_entries += uint64_t(tree.river_layouts[node.ActionCount()]->entry_count);
    }
    EXPECT_EQ(tree.storage_entries[2], 0u);
    EXPECT_EQ(tree.storage_entries[3], river_entries);
    // An entry takes 2 bytes with regrets alone and 6 with an average storage as well: 1000
    // entries would count as 2000 or 6000 bytes.
    EXPECT_EQ(tree.storage_bytes[3], river_entries * (average_mode ? 6 : 2));
    EXPECT_EQ(tree.iterations, 0);
    const MemoryCounters counters = TreeMemoryCounters(tree);
    EXPECT_EQ(counters.bytes[3], tree.storage_bytes[3]);
    EXPECT_EQ(counters.max_children, 2);

    // A second creation replaces the objects and counts afresh.
    const storage::StorageInterface* before = tree.nodes[0].regret_storage.get();
    ASSERT_TRUE(ReallocateNodeStorage(tree));
    EXPECT_NE(tree.nodes[0].regret_storage.get(), before);
    EXPECT_EQ(tree.storage_entries[3], river_entries);
  }
}

// When a node needs a class this program lacks (coded river storage on a flop
// tree), nothing changes.
TEST_F(StorageAllocTest, ReallocationWithoutAStorageClassChangesNothing) {
  BuildSpec spec;
  spec.records = Records(BetOrCheckFromFlop());
  PreparedTree prepared = PrepareGameTree(spec.Input());
  GameTree& tree = *prepared.tree;
  storage::StorageShape shape;
  shape.layout = tree.river_layouts[1].get();
  // The refusal can only be tested where this class cannot be created, so the factory is asked
  // first.
  if (storage::CreateStorage({storage::StorageClass::kCompressedRiverStorage, true, false, 1}, shape))
    GTEST_SKIP() << "coded river storage exists";

  UseRecordingStorages(tree, -1);
  std::vector<const storage::StorageInterface*> before;
  for (const GameNode& node : tree.nodes) before.push_back(node.regret_storage.get());
  // Nonzero, so that a reset on the failure path would be noticed.
  tree.iterations = 5;
  tree.compression_level = 1;
  EXPECT_FALSE(ReallocateNodeStorage(tree));
  for (size_t i = 0; i < tree.nodes.size(); ++i) EXPECT_EQ(tree.nodes[i].regret_storage.get(), before[i]);
  EXPECT_EQ(tree.iterations, 5);
  EXPECT_EQ(tree.storage_entries[3], 0u);
}

TEST_F(StorageAllocTest, MemoryCountersNeedATree) {
  // A tree left in place would yield counters, so it is released first.
  FreeGameTree();
  EXPECT_FALSE(CopyMemoryCounters().has_value());
}

}  // namespace
}  // namespace skarvel::engine
