#include "engine/distributed/remote_subgames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/distributed/dealt_storage.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/worker_subgames.h"
#include "engine/node_storage.h"
#include "engine/solver_pass.h"
#include "engine/storage_alloc.h"
#include "storage/io/binary_writer.h"
#include "storage/io/payload_compression.h"
#include "unit/engine/solver_test_support.h"

namespace skarvel::engine {
namespace {

using testing::BetOrCheckFromFlop;
using testing::BuildSpec;
using testing::CheckDown;
using testing::Decision;
using testing::Node;
using testing::Records;
using testing::Showdown;

TEST(ReachQuantizationTest, SixteenBitRoundTrip) {
  struct Case {
    float x;
    uint16_t v;
  };
  const Case cases[] = {{1.0f, 65535}, {0.5f, 32767}, {0.0f, 0},      {-0.25f, 0},
                        {2.0f, 65535}, {1e-6f, 0},    {1e-4f, 6},     {std::numeric_limits<float>::quiet_NaN(), 0},
                        {0.99999994f, 65534}};
  for (const Case& c : cases) EXPECT_EQ(QuantizeReach(c.x), c.v) << c.x;
  EXPECT_EQ(DequantizeReach(65535), 1.0f);
  EXPECT_EQ(DequantizeReach(32767), 0.49999237f);
  EXPECT_EQ(DequantizeReach(0), 0.0f);
}

// Two split roots in tree order: A, the showdown after a flop all-in, and B, the
// turn after a flop check-through.
Node TwoRootTree() {
  const Node turn = Decision(0, 2, {Decision(1, 2, {CheckDown(3, 50)}), Decision(1, 2, {Showdown(90)})});
  return Decision(0, 1, {Decision(1, 1, {Showdown(300), testing::Fold(50)}), Decision(1, 1, {turn})});
}

class RemoteSubgamesTest : public testing::SolverTest {
 protected:
  void TearDown() override {
    ResetWorkerIdentity();
    SolverTest::TearDown();
  }

  void BuildTwoRoots() {
    BuildSpec spec;
    spec.records = Records(TwoRootTree());
    Build(spec);
    for (int32_t i = 0; i < static_cast<int32_t>(game_tree->nodes.size()); ++i)
      if (IsSubgameRoot(*game_tree, i)) roots_.push_back(i);
    ASSERT_EQ(roots_.size(), 2u);
    hands_ = static_cast<int32_t>(game_tree->board_tables->hands.size());
  }

  // A request naming the roots with reaches of the given values (none: no data).
  std::vector<uint8_t> Request(const std::vector<int32_t>& roots, const std::vector<float>& reach) const {
    storage::MemoryWriter writer;
    for (int32_t root : roots) {
      writer.WriteValue<int32_t>(root);
      if (reach.empty()) {
        writer.WriteValue<int16_t>(static_cast<int16_t>(-hands_));
        continue;
      }
      writer.WriteValue<int16_t>(static_cast<int16_t>(hands_));
      for (int32_t i = 0; i < hands_; ++i) writer.WriteValue<uint16_t>(QuantizeReach(reach[i % reach.size()]));
    }
    writer.WriteValue<int32_t>(-1);
    return writer.TakeBytes();
  }

  // A pass as a master requests it: compressed, with the digest of this process's spot.
  static std::vector<uint8_t> Pass(int flag, int traverser, const std::vector<uint8_t>& request) {
    return WorkerTraverseSubgames(flag, traverser, storage::CompressBytes(request), CurrentSpotDigest().Text());
  }

  // The reply's vector lengths in order.
  static std::vector<int32_t> ReplyLengths(const std::vector<uint8_t>& reply) {
    std::vector<int32_t> lengths;
    size_t at = 0;
    while (at + 4 <= reply.size()) {
      int32_t length;
      std::memcpy(&length, reply.data() + at, 4);
      lengths.push_back(length);
      at += 4 + (length > 0 ? 4 * static_cast<size_t>(length) : 0);
    }
    EXPECT_EQ(at, reply.size());
    return lengths;
  }

  std::vector<int32_t> roots_;
  int32_t hands_ = 0;
};

// The request of a hand-made queue, byte for byte: one entry per deal in queue
// order, its records sharing it; a reach without data as a negative count.
TEST_F(RemoteSubgamesTest, RequestBytesOfAQueue) {
  BuildTwoRoots();
  GameTree& tree = *game_tree;
  SubgameQueue queue;
  auto deal_a = std::make_unique<DealBuffers>();
  deal_a->reach_in = FloatBuffer(hands_);
  deal_a->reach_in.EnsureAllocated(true);
  deal_a->reach_in.data[0] = 1.0f;
  deal_a->reach_in.data[1] = 0.5f;
  deal_a->value_count = hands_;
  auto deal_b = std::make_unique<DealBuffers>();
  deal_b->reach_in = FloatBuffer(hands_);
  deal_b->value_count = hands_;
  for (int t = 0; t < 3; ++t) {
    auto record = std::make_unique<QueuedSubgame>();
    record->context = TraversalContext(&tree, &tree.nodes[t < 2 ? roots_[0] : roots_[1]], t, -1);
    record->deal = t < 2 ? deal_a.get() : deal_b.get();
    queue.records.push_back(std::move(record));
  }
  queue.deals.push_back(std::move(deal_a));
  queue.deals.push_back(std::move(deal_b));

  std::vector<uint8_t> expected;
  auto put = [&](int64_t value, int width) {
    for (int i = 0; i < width; ++i) expected.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(roots_[0], 4);
  put(hands_, 2);
  put(65535, 2);
  put(32767, 2);
  for (int i = 2; i < hands_; ++i) put(0, 2);
  put(roots_[1], 4);
  put(-hands_, 2);
  put(-1, 4);
  EXPECT_EQ(EncodeSubgameRequest(queue), expected);
  EXPECT_EQ(MaxSubgameReplyBytes(queue, false), 2 * (4 + 4 * static_cast<uint64_t>(hands_)));
  EXPECT_EQ(MaxSubgameReplyBytes(queue, true), 4 * (4 + 4 * static_cast<uint64_t>(hands_)));

  // Replies must fit the request exactly; workers' vectors add up.
  std::vector<uint8_t> reply;
  auto put_reply = [&](int32_t length, float value) {
    const size_t at = reply.size();
    reply.resize(at + 4);
    std::memcpy(reply.data() + at, &length, 4);
    for (int32_t i = 0; i < length; ++i) {
      reply.resize(reply.size() + 4);
      std::memcpy(reply.data() + reply.size() - 4, &value, 4);
    }
  };
  put_reply(hands_, 1.5f);
  put_reply(-hands_, 0);
  AddWorkerReply(queue, false, reply);
  AddWorkerReply(queue, false, reply);
  EXPECT_TRUE(queue.deals[0]->solved_remotely);
  EXPECT_EQ(queue.deals[0]->remote_values.data[hands_ - 1], 3.0f);
  EXPECT_FALSE(queue.deals[1]->remote_values.HasData());

  std::vector<uint8_t> longer = reply;
  longer.push_back(0);
  std::vector<uint8_t> shorter(reply.begin(), reply.end() - 1);
  std::vector<uint8_t> wrong_length = reply;
  const int32_t bad = hands_ - 1;
  std::memcpy(wrong_length.data(), &bad, 4);
  for (const auto& damaged : {longer, shorter, wrong_length, std::vector<uint8_t>{}})
    EXPECT_THROW(AddWorkerReply(queue, false, damaged), RemoteSolveError);
  std::mt19937 random(9);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> fuzzed = reply;
    for (int f = 0; f < 3; ++f) fuzzed[random() % fuzzed.size()] = static_cast<uint8_t>(random());
    if (round % 4 == 0) fuzzed.resize(random() % fuzzed.size());
    try {
      AddWorkerReply(queue, round % 2 == 0, fuzzed);
    } catch (const RemoteSolveError&) {
    }
  }
}

// A worker answers every entry: its own subgames' summed values, the others as
// zeros without data; a best-response pass gives two vectors per entry. Its
// iteration count follows the update passes for OOP.
TEST_F(RemoteSubgamesTest, WorkerAnswersEveryEntryAndCountsIterations) {
  // With weights 1 and 10000, worker 0 gets only the most expensive subgame
  // (root B, first turn card); worker 1 all the others.
  SetWorkerIdentity(0, {1, 10000});
  BuildTwoRoots();
  const std::vector<uint8_t> request = Request(roots_, {0.25f, 1.0f});
  std::vector<uint8_t> reply = Pass(0, 1, request);
  EXPECT_EQ(ReplyLengths(reply), (std::vector<int32_t>{-hands_, hands_}));
  EXPECT_EQ(game_tree->iterations, 0);
  reply = Pass(0, 0, request);
  EXPECT_EQ(game_tree->iterations, 1);
  static double efficiency = -1;
  SolverCallbacks callbacks;
  callbacks.report_iteration_stats = [](double value) { efficiency = value; };
  SetSolverCallbacks(callbacks);
  reply = Pass(1, 0, Request(roots_, {}));
  EXPECT_EQ(ReplyLengths(reply), (std::vector<int32_t>{-hands_, -hands_, hands_, hands_}));
  EXPECT_EQ(game_tree->iterations, 1);
  ASSERT_EQ(CopyStatsHistory().size(), 1u);
  EXPECT_EQ(CopyStatsHistory()[0].iteration, 1);
  EXPECT_TRUE(efficiency >= 0 && efficiency <= 1) << efficiency;  // also when no whole millisecond has passed

  // Entries are matched by their root, not by their position: a request without
  // root A (its deal stored, not queued) still gets B's values for B.
  EXPECT_EQ(ReplyLengths(Pass(1, 1, Request({roots_[1]}, {0.5f}))),
            (std::vector<int32_t>{hands_, hands_}));
  EXPECT_EQ(ReplyLengths(Pass(1, 1, Request({roots_[0]}, {0.5f}))),
            (std::vector<int32_t>{-hands_, -hands_}));
}

// A request is checked against the tree before anything runs: every node index,
// count and length; malformed or random bytes fail the command, never the process.
TEST_F(RemoteSubgamesTest, WorkerRefusesRequestsThatDoNotFitItsTree) {
  EXPECT_THROW(Pass(0, 1, {}), RemoteSolveError);  // no worker
  SetWorkerIdentity(0, {1});
  EXPECT_THROW(Pass(0, 1, {}), RemoteSolveError);  // no tree
  BuildTwoRoots();
  const std::vector<uint8_t> good = Request(roots_, {0.5f});
  std::vector<std::vector<uint8_t>> bad = {
      {},
      Request({0}, {0.5f}),                     // the flop root is no split root
      Request({roots_[1], roots_[1]}, {0.5f}),  // a root named twice
      Request({static_cast<int32_t>(game_tree->nodes.size())}, {0.5f}),
      Request({-5}, {0.5f}),
      std::vector<uint8_t>(good.begin(), good.end() - 1),  // no end mark
  };
  std::vector<uint8_t> longer = Request({roots_[1]}, {0.5f});
  longer.push_back(1);
  bad.push_back(longer);
  std::vector<uint8_t> wrong_count = good;
  const int16_t n = static_cast<int16_t>(hands_ + 1);
  std::memcpy(wrong_count.data() + 4, &n, 2);
  bad.push_back(wrong_count);
  for (const auto& request : bad) EXPECT_THROW(Pass(0, 1, request), RemoteSolveError);
  // Longer than any request the tree allows: it is not even decompressed.
  std::vector<uint8_t> too_long = good;
  too_long.push_back(1);
  EXPECT_THROW(Pass(0, 1, too_long), storage::PayloadError);
  EXPECT_EQ(game_tree->iterations, 0);

  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> fuzzed = good;
    for (int f = 0; f < 4; ++f) fuzzed[random() % fuzzed.size()] = static_cast<uint8_t>(random());
    if (round % 5 == 0) fuzzed.resize(random() % fuzzed.size());
    try {
      Pass(1, round % 2, fuzzed);
    } catch (const RemoteSolveError&) {
    }
  }
  EXPECT_NO_THROW(Pass(0, 1, good));
}

// A worker serves a pass only with its master's digest: none, an unreadable one or
// another spot's is refused before anything changes, as out of step, also when the
// request would not decompress within what the worker's own tree allows.
TEST_F(RemoteSubgamesTest, WorkerRefusesPassesWithoutItsMastersDigest) {
  SetWorkerIdentity(0, {1, 1});
  BuildTwoRoots();
  const std::vector<uint8_t> request = Request(roots_, {0.5f});
  SpotDigest other_deal = CurrentSpotDigest();
  other_deal.deal += 1;
  const std::string unreadable = CurrentSpotDigest().Text().substr(1);
  const std::pair<std::string, std::string> cases[] = {
      {"", std::string(kNoDigestText)},
      {unreadable, std::string(kNoDigestText)},
      {other_deal.Text(), std::string(kOutOfStepText) + " (deal differs)"},
  };
  const std::vector<uint8_t> payloads[] = {storage::CompressBytes(request), {1, 2, 3}};
  for (const auto& [digest, refusal] : cases) {
    for (const std::vector<uint8_t>& payload : payloads) {
      try {
        WorkerTraverseSubgames(0, 1, payload, digest);
        ADD_FAILURE() << "served " << digest;
      } catch (const RemoteSolveError& error) {
        EXPECT_EQ(error.what(), refusal);
        EXPECT_TRUE(IsOutOfStepError(error.what()));
      } catch (const storage::PayloadError& error) {
        ADD_FAILURE() << "refused for its payload first: " << error.what();
      }
    }
  }
  EXPECT_EQ(game_tree->updates, 0u);
  EXPECT_NO_THROW(Pass(0, 1, request));
  EXPECT_EQ(game_tree->updates, 1u);
}

// Before it answers a pass, a worker looks at what its storages hold: storages made
// under another deal than its tree's (here the other worker's share) put it out of
// step, and the pass changes nothing.
TEST_F(RemoteSubgamesTest, WorkerRefusesAPassWithStorageOfAnotherDeal) {
  SetWorkerIdentity(0, {1, 1});
  BuildTwoRoots();
  GameTree& tree = *game_tree;
  ASSERT_TRUE(EnsureStorageAllocated(tree));
  EXPECT_TRUE(StorageFollowsDeal(tree));
  ASSERT_FALSE(tree.registry.worker_river_keys[0].empty());
  ASSERT_FALSE(tree.registry.worker_river_keys[1].empty());

  SubgameRegistry other = tree.registry;
  other.worker_index = 1;
  NodeStorageContext context = TreeStorageContext(tree);
  context.ownership = &other;
  int32_t remade = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(tree.nodes.size()); ++i) {
    GameNode& node = tree.nodes[i];
    if (!node.IsDecision() || node.street != 3) continue;
    ASSERT_TRUE(CreateNodeStorage(node, tree.river_layouts[node.ActionCount()].get(), context));
    ASSERT_TRUE(node.regret_storage->Allocate(i));
    if (node.average_storage) {
      ASSERT_TRUE(node.average_storage->Allocate(i));
    }
    node.allocated = 1;
    EXPECT_FALSE(NodeStorageFollowsDeal(tree, i)) << i;
    ++remade;
  }
  ASSERT_GT(remade, 0);
  try {
    Pass(0, 1, Request(roots_, {0.5f}));
    ADD_FAILURE() << "a pass on storage of another deal";
  } catch (const RemoteSolveError& error) {
    EXPECT_EQ(error.what(), std::string(kOutOfStepText) + " (storage off its deal)");
    EXPECT_TRUE(IsOutOfStepError(error.what()));
  }
  EXPECT_EQ(tree.updates, 0u);
}

// A tree's passes go where its own deal says, whatever this process has become: a
// tree built alone holds every subgame and is solved here (go refuses to start it
// with workers, which never got it), a master's tree goes to its workers, and never
// in EV passes; once the workers change, that tree is refused.
TEST_F(RemoteSubgamesTest, PassesFollowTheTreesDealNotTheProcesssPart) {
  BuildSpec spec;
  spec.records = Records(BetOrCheckFromFlop());
  Build(spec);
  ASSERT_TRUE(EnsureStorageAllocated(*game_tree));
  const double alone = RunPass(*game_tree, 1, kBestResponsePass).value;
  SetMasterWorkers({1});
  EXPECT_EQ(RunPass(*game_tree, 1, kBestResponsePass).value, alone);
  EXPECT_TRUE(TreeDealtForOtherWorkers());
  Build(spec);
  ASSERT_TRUE(EnsureStorageAllocated(*game_tree));
  // No transport is installed in this test: the pass fails cleanly.
  EXPECT_THROW(RunPass(*game_tree, 1, kUpdatePass), RemoteSolveError);
  EXPECT_THROW(RunPass(*game_tree, 1, kEvPass), RemoteSolveError);
  SetMasterWorkers({1, 2});
  try {
    RunPass(*game_tree, 1, kUpdatePass);
    ADD_FAILURE() << "no error";
  } catch (const RemoteSolveError& error) {
    EXPECT_NE(std::string(error.what()).find("build it again"), std::string::npos);
  }
}

// Phase 2 must take every deal phase 0 queued. Here the tree changes while its
// workers solve phase 1 (they mark it incomplete): phase 2 then takes the stored
// values of the turn root, the last split root, in place of its deal. The pass
// fails with the internal error instead of leaving the workers' values unused.
TEST_F(RemoteSubgamesTest, PassFailsWhenPhaseTwoLeavesTheLastDeal) {
  SetMasterWorkers({1});
  BuildTwoRoots();
  ASSERT_TRUE(EnsureStorageAllocated(*game_tree));
  static bool mark_incomplete = false;
  // One worker's reply: each deal's values and best values without data.
  SetWorkerTransport([](const std::string&, const std::vector<uint8_t>&, uint64_t) {
    if (mark_incomplete) game_tree->flags |= kIncompleteTree;
    storage::MemoryWriter reply;
    for (const auto& deal : CurrentSubgameQueue().deals)
      for (int k = 0; k < 2; ++k) reply.WriteValue<int32_t>(-deal->value_count);
    return std::vector<std::vector<uint8_t>>{reply.TakeBytes()};
  });
  EXPECT_NO_THROW(RunPass(*game_tree, 1, kBestResponsePass));
  mark_incomplete = true;
  try {
    RunPass(*game_tree, 1, kBestResponsePass);
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), kQueueOutOfStep);
  }
  mark_incomplete = false;
  game_tree->flags &= ~kIncompleteTree;
  SetWorkerTransport(nullptr);
  EXPECT_TRUE(CurrentSubgameQueue().empty());
}

}  // namespace
}  // namespace skarvel::engine
