// The small per-hand operations of the traversal: default strategies, reach into
// children, rake fractions, ev boost, best-response combinations, and the
// per-combination conversions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "engine/rake.h"
#include "engine/traverse/combo_results.h"
#include "engine/traverse/node_strategy.h"
#include "engine/traverse/river_batch_eval.h"
#include "engine/traverse/subgame_queue.h"
#include "engine/traverse/terminal_values.h"
#include "storage/storage_unit.h"
#include "unit/engine/inert_storage.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine {
namespace {

using eval::FloatBuffer;

// The buffer's count comes from the list, and the copy writes every element, so whatever
// EnsureAllocated leaves in the storage does not matter.
FloatBuffer Buffer(std::vector<float> values) {
  FloatBuffer buffer(static_cast<int32_t>(values.size()));
  buffer.EnsureAllocated(false);
  std::copy(values.begin(), values.end(), buffer.data);
  return buffer;
}

// A buffer without data reads as `count` zeros here, so a comparison through Values cannot tell a
// released buffer from one holding zeros. Tests that care about the difference check HasData as
// well.
std::vector<float> Values(const FloatBuffer& buffer) {
  if (!buffer.HasData()) return std::vector<float>(buffer.count, 0.0f);
  return std::vector<float>(buffer.data, buffer.data + buffer.count);
}

// Phase 2 takes a deal only from the records that phase 0 queued for the same node
// and cards; any other record at the cursor is an internal error, never values of
// another subgame.
TEST(DealAtCursor, TakesOnlyTheDealQueuedForTheNode) {
  GameTree tree;
  // The nodes are sized before the contexts take their addresses; a later resize could move them
  // and leave both contexts pointing at freed memory.
  tree.nodes.resize(2);
  constexpr int32_t kHands = 6;
  TraversalContext turn_split(&tree, &tree.nodes[0], -1, -1);  // deals turn cards 0..2
  TraversalContext river_split(&tree, &tree.nodes[1], 4, -1);  // deals river cards 5..6 on turn 4
  SubgameQueue queue;
  // As phase 0 queues a deal: one record per card, then the deal's bounds.
  auto queue_deal = [&](const TraversalContext& c, int32_t first, int32_t count, bool river_cards) {
    DealBuffers& deal = queue.AddDeal();
    deal.value_count = kHands;
    // Read before the loop adds anything, so it is the index of this deal's own first record: 0
    // for the turn deal and 3 for the river deal, which then covers records 3 and 4.
    deal.first_record = static_cast<int32_t>(queue.records.size());
    deal.record_count = count;
    for (int32_t card = first; card < first + count; ++card) {
      // A river record keeps the context's turn and puts the dealt card in the river place; a turn
      // record puts the card in the turn place and leaves the river at -1.
      if (river_cards)
        queue.AddRecord(c.tree, c.node, c.turn, card, &deal);
      else
        queue.AddRecord(c.tree, c.node, card, -1, &deal);
    }
  };
  queue_deal(turn_split, 0, 3, false);
  queue_deal(river_split, 5, 2, true);
  // The count alone matters here: it has to equal the deal's value_count of 6, and the buffers
  // need no data for the match.
  turn_split.values = FloatBuffer(kHands);
  river_split.values = FloatBuffer(kHands);

  EXPECT_EQ(&DealAtCursor(queue, turn_split, 0, 3, false), queue.deals[0].get());
  // The cursor is a record index, not a deal index: three turn records come first, so the river
  // deal starts at 3.
  queue.cursor = 3;
  EXPECT_EQ(&DealAtCursor(queue, river_split, 5, 2, true), queue.deals[1].get());

  struct Case {
    const char* what;
    int32_t cursor;
    TraversalContext* context;
    int32_t first, count;
    bool river_cards;
  };
  // Each row departs from one of the two matching calls above. In "inside a deal" the cards 1 and
  // 2 do agree with records 1 and 2, but the deal starts at record 0, so agreement of the records
  // alone is not enough. "past the last record" uses 5, which is the number of records, and -1
  // tests the other end of the range.
  const Case mismatches[] = {
      {"another node", 0, &river_split, 0, 3, false},
      {"another node's deal", 3, &turn_split, 5, 2, true},
      {"other turn cards", 0, &turn_split, 1, 3, false},
      {"fewer records", 0, &turn_split, 0, 2, false},
      {"more records", 0, &turn_split, 0, 4, false},
      {"no records", 0, &turn_split, 0, 0, false},
      {"river cards for turn cards", 0, &turn_split, 0, 3, true},
      {"another turn", 3, &river_split, 5, 2, false},
      {"inside a deal", 1, &turn_split, 1, 2, false},
      {"past the last record", 5, &river_split, 5, 2, true},
      {"before the first record", -1, &turn_split, 0, 3, false},
  };
  for (const Case& c : mismatches) {
    // Set anew for each row, so that no row depends on where the one before left the cursor.
    queue.cursor = c.cursor;
    EXPECT_THROW(DealAtCursor(queue, *c.context, c.first, c.count, c.river_cards), std::logic_error) << c.what;
  }
  // Values over another hand count, and another board's turn.
  queue.cursor = 0;
  // Node, cards and cursor match the first deal again, so the count of 7 against the deal's 6 is
  // the only reason left to throw.
  turn_split.values = FloatBuffer(kHands + 1);
  EXPECT_THROW(DealAtCursor(queue, turn_split, 0, 3, false), std::logic_error);
  queue.cursor = 3;
  // The queued river records carry turn 4. The context is changed only after its matching call and
  // the table have used it.
  river_split.turn = 7;
  EXPECT_THROW(DealAtCursor(queue, river_split, 5, 2, true), std::logic_error);
}

// The queue hands each pass's records back at the places of the last pass, with
// empty buffers and unsolved, also after a pass that ended before adding them up:
// a record handed out as solved would have its values added before they exist.
TEST(SubgameQueue, RecordsComeBackInPlaceEmptyAndUnsolved) {
  GameTree tree;
  tree.nodes.resize(2);
  SubgameQueue queue;
  // Returns the records' addresses in the order they were added. The test relies on those
  // addresses staying valid while more records are added and across Clear.
  auto queue_river_deal = [&] {
    DealBuffers& deal = queue.AddDeal();
    std::vector<QueuedSubgame*> records;
    for (int32_t card = 0; card < 3; ++card) records.push_back(&queue.AddRecord(&tree, &tree.nodes[1], 4, card, &deal));
    return records;
  };
  const std::vector<QueuedSubgame*> first = queue_river_deal();
  // Each record is left dirty in a different way: solved with values, reach with data, and own
  // reach with a count of 5 but no data. Together they show that Clear or AddRecord resets more
  // than the buffers that hold data.
  first[0]->solved.store(true);
  first[0]->values = Buffer({1.0f, 2.0f});
  first[1]->context.reach = Buffer({3.0f});
  first[2]->context.own_reach = FloatBuffer(5);
  queue.Clear();

  const std::vector<QueuedSubgame*> second = queue_river_deal();
  // Compares pointers, not contents: the same three record objects come back in the same order.
  EXPECT_EQ(second, first);
  for (int32_t card = 0; card < 3; ++card) {
    const QueuedSubgame& record = *second[card];
    EXPECT_FALSE(record.solved.load());
    // The deals start again at index 0 after Clear, so the reused records have to point at the new
    // pass's first deal.
    EXPECT_EQ(record.deal, queue.deals[0].get());
    EXPECT_EQ(record.context.node, &tree.nodes[1]);
    EXPECT_EQ(record.context.turn, 4);
    EXPECT_EQ(record.context.river, card);
    for (const FloatBuffer* buffer : {&record.context.reach, &record.context.values, &record.context.own_reach,
                                      &record.context.best_values}) {
      EXPECT_FALSE(buffer->HasData()) << "record " << card;
      // HasData alone would miss the own reach of record 2, which never had data but was left with
      // a count of 5.
      EXPECT_EQ(buffer->count, 0) << "record " << card;
    }
    EXPECT_FALSE(record.values.HasData());
    EXPECT_FALSE(record.best_values.HasData());
  }

  // Another queue in the next pass: each field follows it.
  queue.Clear();
  DealBuffers& deal = queue.AddDeal();
  const QueuedSubgame& turn_record = queue.AddRecord(&tree, &tree.nodes[0], 2, -1, &deal);
  // The reused record last held node 1, turn 4 and river 0. All three must be overwritten,
  // including the river, which has to go back to -1 for a turn record.
  EXPECT_EQ(&turn_record, first[0]);
  EXPECT_EQ(turn_record.context.node, &tree.nodes[0]);
  EXPECT_EQ(turn_record.context.turn, 2);
  EXPECT_EQ(turn_record.context.river, -1);
  EXPECT_EQ(turn_record.deal, &deal);
}

// The remaining tenth is split evenly over the other actions, and a single action takes
// everything. With four actions that is 0.9 and three times about 0.0333. The expected values are
// computed in double and then cast to float, because the comparisons are exact.
TEST(DefaultStrategy, FirstActionTakesNinetyPercent) {
  const ActionDefaults one = DefaultStrategy(1);
  EXPECT_EQ(one[0], 1.0f);
  const ActionDefaults two = DefaultStrategy(2);
  EXPECT_EQ(two[0], 0.9f);
  EXPECT_EQ(two[1], static_cast<float>(0.1 / 1));
  const ActionDefaults four = DefaultStrategy(4);
  EXPECT_EQ(four[0], 0.9f);
  for (int a = 1; a < 4; ++a) EXPECT_EQ(four[a], static_cast<float>((1.0 - 0.9) / 3));
  const ActionDefaults eight = DefaultStrategy(8);  // beyond the inline room
  EXPECT_EQ(eight[7], static_cast<float>(0.1 / 7));
  // The uniform mode drops the preference for the first action: each of the three gets a third.
  const ActionDefaults uniform(3, ActionDefaults::kUniform);
  EXPECT_EQ(uniform[2], static_cast<float>(1.0 / 3));
}

// Each hand's strategy is multiplied by its reach in place. When every product is zero the data is
// released but the count stays, so the buffer still stands for that many zeros.
TEST(ApplyReachToStrategy, ReleasesStrategiesWithoutReach) {
  // The only hand with reach has strategy 0, and the hands with strategy have reach 0, so all
  // products vanish although neither input is all zeros.
  FloatBuffer strategy = Buffer({0.5f, 0.0f, 1.0f});
  ApplyReachToStrategy(strategy, Buffer({0.0f, 3.0f, 0.0f}));
  EXPECT_FALSE(strategy.HasData());
  EXPECT_EQ(strategy.count, 3);

  // The products are 0.5 * 2, 0.25 * 4 and 1 * 0. One nonzero product is enough to keep the data,
  // zeros included.
  strategy = Buffer({0.5f, 0.25f, 1.0f});
  ApplyReachToStrategy(strategy, Buffer({2.0f, 4.0f, 0.0f}));
  EXPECT_EQ(Values(strategy), (std::vector<float>{1.0f, 1.0f, 0.0f}));

  // A reach buffer without data counts as zero reach for every hand, so a strategy that holds data
  // is released here too.
  ApplyReachToStrategy(strategy, FloatBuffer(3));
  EXPECT_FALSE(strategy.HasData());
  EXPECT_EQ(strategy.count, 3);
}

// Hands out a fixed strategy per action and counts its calls.
class FixedStrategy final : public testing::InertStorage {
 public:
  explicit FixedStrategy(std::vector<std::vector<float>> rows) : rows_(std::move(rows)) {}
  bool Allocate(int32_t) override { return true; }
  // Writes one buffer per row, so the caller must pass at least as many buffers as there are rows.
  // The other arguments are ignored, and every call yields the same values.
  void GetStrategy(storage::FloatBuffer* out, int32_t, int32_t, const float*) override {
    ++calls;
    for (size_t a = 0; a < rows_.size(); ++a) out[a] = Buffer(rows_[a]);
  }
  int calls = 0;

 private:
  std::vector<std::vector<float>> rows_;
};

TEST(NodeAverageStrategy, HandsWithoutSumsTakeTheCurrentStrategy) {
  using Rows = std::vector<std::vector<float>>;
  struct Case {
    const char* name;
    Rows sums, expected;
    int current_reads;
  };
  const Rows current_strategy = {{0.9f, 0.6f, 0.3f}, {0.1f, 0.4f, 0.7f}};
  const Case cases[] = {
      {"hand 1 without sums", {{0.25f, 0.0f, 0.5f}, {0.75f, 0.0f, 0.5f}}, {{0.25f, 0.6f, 0.5f}, {0.75f, 0.4f, 0.5f}}, 1},
      // The averages stand and the current strategy is never read.
      {"every hand with sums", {{0.25f, 1.0f, 0.5f}, {0.75f, 0.0f, 0.5f}}, {{0.25f, 1.0f, 0.5f}, {0.75f, 0.0f, 0.5f}}, 0},
  };
  for (const Case& c : cases) {
    GameNode node;
    node.children = {1, 2};
    // The node takes ownership just below. The raw pointer is kept to read the call count and is
    // valid only while the node lives, which is to the end of this iteration.
    auto* current = new FixedStrategy(current_strategy);
    node.regret_storage.reset(current);
    node.average_storage.reset(new FixedStrategy(c.sums));
    ActionBuffers out(2);
    NodeAverageStrategy(node, 0, 0, out);
    EXPECT_EQ(Values(out[0]), c.expected[0]) << c.name;
    EXPECT_EQ(Values(out[1]), c.expected[1]) << c.name;
    EXPECT_EQ(current->calls, c.current_reads) << c.name;
  }
}

// The child's reach is the product of reach and strategy per hand. 1e-30 * 1e-10 gives 1e-40,
// below FLT_MIN (about 1.18e-38), so it counts as zero; with the other hand at zero too, the child
// gives up the data it held from the first call.
TEST(ChildOwnReach, DropsReachBelowTheSmallestNormalFloat) {
  FloatBuffer child;
  ChildOwnReach(child, Buffer({1.0f, 2.0f}), Buffer({0.5f, 0.25f}));
  EXPECT_EQ(Values(child), (std::vector<float>{0.5f, 0.5f}));
  ChildOwnReach(child, Buffer({1e-30f, 0.0f}), Buffer({1e-10f, 1.0f}));
  EXPECT_FALSE(child.HasData());
  ChildOwnReach(child, FloatBuffer(2), Buffer({1.0f, 1.0f}));
  EXPECT_FALSE(child.HasData());
  EXPECT_EQ(child.count, 2);
}

class RakeFractionTest : public ::testing::Test {
 protected:
  // The rake parameters are global and outlive a test, so they go back to zero here, also after a
  // failed expectation; otherwise later tests in the same process would compute with rake.
  ~RakeFractionTest() override { SetRakeParams(0, 0); }
};

// The expected fractions fit the smaller of the rate and cap / (2 * payoff). With rate 0.05 and
// cap 3, a payoff of 20 gives 3 / 40 = 0.075, so the rate holds; a payoff of 40 gives 3 / 80 =
// 0.0375, so the cap binds. Zero and negative payoffs are not raked.
TEST_F(RakeFractionTest, TheRateUntilTheCapBinds) {
  struct Case {
    double rate, cap;
    float payoff, fraction;
  };
  for (const Case c : {Case{0.05, 3, 20, 0.05f}, Case{0.05, 3, 40, 3.0f / 80}, Case{0.05, 3, -20, 0},
                       Case{0.25, 4, 8, 0.25f}, Case{0.25, 2, 8, 0.125f}, Case{0.05, 0, 20, 0},
                       Case{0, 3, 20, 0}, Case{0.05, 3, 0, 0}}) {
    SetRakeParams(c.rate, c.cap);
    EXPECT_FLOAT_EQ(RakeFraction(c.payoff), c.fraction) << c.rate << " " << c.cap << " " << c.payoff;
  }
  // Rake counts as on only when both the rate and the cap are nonzero.
  SetRakeParams(0.05, 3);
  EXPECT_TRUE(RakeOn());
  SetRakeParams(0.05, 0);
  EXPECT_FALSE(RakeOn());
  SetRakeParams(0, 10);
  EXPECT_FALSE(RakeOn());
}

// With a boost of 0.5, a fold child has gains and losses both multiplied by 0.5. The other
// children have gains multiplied by 1.5; their losses are divided by 1.5 when the child is on a
// later street than the parent and stay unchanged on the same street.
TEST(ApplyEVBoost, ScalesByChildKindAndStreet) {
  GameNode parent, fold, showdown, same_street, later_street;
  parent.street = 2;
  fold.kind = kFoldNode;
  fold.street = 2;
  showdown.kind = kShowdownNode;
  showdown.street = 3;
  same_street.street = 2;
  later_street.street = 3;
  for (GameNode* node : {&fold, &showdown, &same_street, &later_street}) node->ev_boost = 0.5f;
  TraversalContext parent_context(nullptr, &parent, 0, -1);
  // Each call builds a fresh child context with the same three values, so one boost never works on
  // the result of another.
  auto boosted = [&](GameNode& child) {
    TraversalContext child_context(nullptr, &child, 0, -1);
    child_context.values = Buffer({10.0f, -10.0f, 0.0f});
    ApplyEVBoost(parent_context, child_context);
    return Values(child_context.values);
  };
  EXPECT_EQ(boosted(fold), (std::vector<float>{5.0f, -5.0f, 0.0f}));
  // The reciprocal is rounded to float before the multiplication. Dividing by 1.5f could round
  // differently and break the exact comparison.
  const float down = -10.0f * static_cast<float>(1.0 / 1.5);
  EXPECT_EQ(boosted(showdown), (std::vector<float>{15.0f, down, 0.0f}));
  EXPECT_EQ(boosted(later_street), (std::vector<float>{15.0f, down, 0.0f}));
  EXPECT_EQ(boosted(same_street), (std::vector<float>{15.0f, -10.0f, 0.0f}));
}

// The first child starts the target and each later child is folded into it, so the order of calls
// matters. Hand 0 is locked and sums value times strategy: 4 * 0.5 = 2, then 2 + 2 * 0.5 = 3. The
// unlocked hands ignore the strategy and keep the larger value: hand 1 goes from -2 to -1, hand 2
// stays at 1.
TEST(BestValues, LockedHandsTakeTheExpectationOthersTheMaximum) {
  const uint8_t locks[3] = {1, 0, 0};
  FloatBuffer best;
  BestValuesFirstLocked(best, Buffer({4.0f, -2.0f, 1.0f}), Buffer({0.5f, 0.5f, 0.5f}), locks);
  EXPECT_EQ(Values(best), (std::vector<float>{2.0f, -2.0f, 1.0f}));
  BestValuesAddLocked(best, Buffer({2.0f, -1.0f, 0.5f}), Buffer({0.5f, 0.5f, 0.5f}), locks);
  EXPECT_EQ(Values(best), (std::vector<float>{3.0f, -1.0f, 1.0f}));
  // A child without data counts as zeros for the unlocked hands only.
  BestValuesAddLocked(best, FloatBuffer(3), Buffer({0.5f, 0.5f, 0.5f}), locks);
  EXPECT_EQ(Values(best), (std::vector<float>{3.0f, 0.0f, 1.0f}));

  FloatBuffer max;
  BestValuesMax(max, Buffer({-1.0f, 2.0f}));
  EXPECT_EQ(Values(max), (std::vector<float>{0.0f, 2.0f}));  // a target without data starts at zeros
  max = Buffer({-1.0f, 2.0f});
  // A source without data still takes part as zeros, which lifts the -1 to 0.
  BestValuesMax(max, FloatBuffer(2));
  EXPECT_EQ(Values(max), (std::vector<float>{0.0f, 2.0f}));
}

// The result is indexed by the real suit, in the order clubs, diamonds, hearts, spades, and holds
// the suit's new number. In the last case spades get 0 from the flop and diamonds 1 from the turn;
// the spade river adds nothing new, so clubs and hearts take 2 and 3 in suit order.
TEST(CanonicalSuitMap, FollowsTheFlopThenTheDealtCards) {
  // ParseCards returns a bit mask; for a single card the position of its one set bit is the card's
  // index.
  const auto card = [](const char* text) { return std::countr_zero(cards::ParseCards(text)); };
  // Two hearts and a club: hearts 0, clubs 1, then diamonds and spades.
  EXPECT_EQ(CanonicalSuitMap(cards::ParseCards("Ah Kh 2c"), -1, -1), (std::array<int, 4>{1, 2, 0, 3}));
  // Three suits in suit order; a spade turn takes the last number.
  EXPECT_EQ(CanonicalSuitMap(cards::ParseCards("As Kd 2c"), card("3s"), -1), (std::array<int, 4>{0, 1, 3, 2}));
  // Monotone flop; a diamond turn, then a spade river.
  EXPECT_EQ(CanonicalSuitMap(cards::ParseCards("As Ks 2s"), card("3d"), card("4s")), (std::array<int, 4>{2, 1, 3, 0}));
}

TEST(ExpandIsomorphicValues, WidensOrRelabelsSuits) {
  GameTree tree;
  tree.flop_mask = cards::ParseCards("Ah Kh 2c");
  std::vector<float> in(cards::kComboCount);
  // Every combination's value is its own index, so an output value names the combination it was
  // read from. The indexes are small enough for a float to hold exactly.
  for (int c = 0; c < cards::kComboCount; ++c) in[c] = static_cast<float>(c);
  std::vector<double> out(cards::kComboCount);
  tree.flags = 0;
  ExpandIsomorphicValues(tree, out.data(), in.data(), -1, -1);
  for (int c = 0; c < cards::kComboCount; ++c) EXPECT_EQ(out[c], c);
  tree.flags = kIsomorphismOn;
  ExpandIsomorphicValues(tree, out.data(), in.data(), -1, -1);
  // Hearts become clubs (suit 0), clubs become diamonds (suit 1).
  EXPECT_EQ(out[cards::ComboIndexOf(cards::ParseCards("QhJh"))], cards::ComboIndexOf(cards::ParseCards("QcJc")));
  EXPECT_EQ(out[cards::ComboIndexOf(cards::ParseCards("QcJs"))], cards::ComboIndexOf(cards::ParseCards("QdJs")));
  // Diamonds take number 2, the place of hearts, while the spades in the line above keep number 3.
  EXPECT_EQ(out[cards::ComboIndexOf(cards::ParseCards("QdJd"))], cards::ComboIndexOf(cards::ParseCards("QhJh")));
}

class ComboArraysTest : public cards::testing::BoardTest {};

TEST_F(ComboArraysTest, HandListValuesGoToTheirCombinations) {
  cards::BoardTables tables(cards::ParseCards("Td 9d 6h"), -1, -1, false);
  const std::vector<double> range = testing::RangeOf({"AsAc", "KhKd", "7s6s"});
  tables.BuildHandLists(range.data(), range.data());
  ASSERT_EQ(tables.hands.size(), 3u);
  // Each value is the hand's position in the list plus one, so the loop below can work out the
  // expected value from hand_index, and no listed hand has the value 0 used for hands outside the
  // list.
  const FloatBuffer values = Buffer({1.0f, 2.0f, 3.0f});
  for (int flags : {eval::kZeroOutsideHandList, eval::kNaNOutsideHandList}) {
    const std::vector<float> combos = NodeComboArrays(tables, values, -1, -1, flags);
    const std::vector<double> widened = WidenComboValues(tables, values, -1, -1, flags);
    ASSERT_EQ(widened.size(), combos.size());
    for (int c = 0; c < cards::kComboCount; ++c) {
      // Negative for a combination that is not in the hand list. The test of `flags` below relies
      // on kZeroOutsideHandList being zero and kNaNOutsideHandList being nonzero.
      const int position = tables.hand_index[c];
      if (position >= 0)
        EXPECT_EQ(combos[c], static_cast<float>(position + 1));
      else if (flags)
        EXPECT_TRUE(std::isnan(combos[c]));
      else
        EXPECT_EQ(combos[c], 0.0f);
      // NaN compares unequal even to itself, so it needs its own branch instead of EXPECT_EQ.
      if (std::isnan(combos[c]))
        EXPECT_TRUE(std::isnan(widened[c]));
      else
        EXPECT_EQ(widened[c], static_cast<double>(combos[c]));
    }
  }
  // The opposite direction: values per combination are gathered into one float per listed hand, in
  // list order, so positions 0, 1 and 2 give 0, 10 and 20.
  std::vector<double> doubles(cards::kComboCount, 0.0);
  for (int c = 0; c < cards::kComboCount; ++c)
    if (tables.hand_index[c] >= 0) doubles[c] = 10.0 * tables.hand_index[c];
  FloatBuffer compact;
  NodeRangeVector(compact, tables, doubles.data(), -1, -1);
  EXPECT_EQ(Values(compact), (std::vector<float>{0.0f, 10.0f, 20.0f}));
}

// Values written as one action's regrets; with clear_average the strategy sums of
// that action start again from zero, and the other actions keep theirs.
TEST(SetStrategyValuesTest, WritesOneActionAndClearsItsSumsOnRequest) {
  GameNode node;
  node.regret_storage = std::make_unique<storage::StorageUnit>(2, 3);
  node.average_storage = std::make_unique<storage::StorageUnit>(2, 3);
  // The casts hold because both units were created as StorageUnit just above. The node keeps
  // ownership, so these references live only as long as its pointers do.
  auto& regrets = static_cast<storage::StorageUnit&>(*node.regret_storage);
  auto& sums = static_cast<storage::StorageUnit&>(*node.average_storage);
  ASSERT_TRUE(regrets.Allocate(0));
  ASSERT_TRUE(sums.Allocate(0));
  const FloatBuffer ones = Buffer({1.0f, 1.0f, 1.0f});
  // Both actions start with sums of one, so clearing action 1 can be told apart from clearing the
  // whole unit.
  ASSERT_TRUE(sums.SetActionValues(-1, -1, 0, ones));
  ASSERT_TRUE(sums.SetActionValues(-1, -1, 1, ones));

  SetStrategyValues(node, -1, -1, 1, Buffer({0.5f, 2.0f, 4.0f}), false);
  EXPECT_EQ(std::vector<float>(regrets.Row(1), regrets.Row(1) + 3), (std::vector<float>{0.5f, 2.0f, 4.0f}));
  // Without the clear flag the sums of the written action stay as they were.
  EXPECT_EQ(sums.Row(1)[0], 1.0f);

  SetStrategyValues(node, -1, -1, 1, Buffer({3.0f, 3.0f, 3.0f}), true);
  EXPECT_EQ(std::vector<float>(regrets.Row(1), regrets.Row(1) + 3), (std::vector<float>{3.0f, 3.0f, 3.0f}));
  EXPECT_EQ(std::vector<float>(sums.Row(1), sums.Row(1) + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(std::vector<float>(sums.Row(0), sums.Row(0) + 3), (std::vector<float>{1.0f, 1.0f, 1.0f}));

  // This destroys the unit that `sums` refers to, so only `regrets` may be used from here on. The
  // clear flag stays true in the next call to show that it is accepted when there is nothing to
  // clear.
  node.average_storage.reset();  // a node without sums takes the regrets alone
  SetStrategyValues(node, -1, -1, 0, Buffer({7.0f, 7.0f, 7.0f}), true);
  EXPECT_EQ(regrets.Row(0)[2], 7.0f);
}

}  // namespace
}  // namespace skarvel::engine
