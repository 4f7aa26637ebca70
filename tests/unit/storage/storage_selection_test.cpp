/*
 * Checks how a node's street, the street its tree starts on, the compression setting and the
 * format version decide the storage classes of its primary and secondary values, then that the
 * factory builds those classes with the right sizes. Select turns readable arguments into a
 * selection, and Plain and Compressed write the expected specs. The last test covers the river
 * layout that gives the river storages their hand counts and offsets.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "storage/river_layout.h"
#include "storage/storage_factory.h"

namespace skarvel::storage {
namespace {

using C = StorageClass;

// The two halves act separately on river nodes: level governs the primary storage and mode the
// secondary. High, {1, 2}, in a flop tree thus gives a primary of level 1 and a secondary of level
// 2.
struct Pair {
  int32_t level, mode;
};
// The compression settings: none, low, medium, high, max, fast.
const Pair kNone{0, 0}, kLow{0, 1}, kMedium{1, 1}, kHigh{1, 2}, kMax{2, 2}, kFast{0, 3};

StorageSelection Select(int32_t street, int32_t root, Pair pair, int32_t version, bool average = true,
                        bool river_strategy = true) {
  StorageSelection s;
  s.street = street;
  s.root_street = root;
  s.average = average;
  s.river_strategy = river_strategy;
  s.compression_level = pair.level;
  s.river_mode = pair.mode;
  // The version enters the selection as two flags, so versions 5 to 9 are treated alike, and so
  // are all from 10 up. The cases therefore sit on both sides of 4 and 9.
  s.version_above_4 = version > 4;
  s.version_above_9 = version > 9;
  return s;
}

StorageSpec Plain(C c) { return StorageSpec{c}; }
// The flags follow the spec's field order: primary or secondary, 16-bit or not, then the level. In
// the table below, 16-bit goes with versions above 9 and with the secondary alone.
StorageSpec Compressed(bool primary, bool sixteen_bit, int32_t level) {
  return StorageSpec{C::kCompressedRiverStorage, primary, sixteen_bit, level};
}
// The default spec stands for no storage: the expected secondary when nothing is averaged, and the
// one for which the factory returns null.
const StorageSpec kAbsent{};

TEST(StorageSelection, RiverNodesFollowTheTable) {
  struct Case {
    const char* what;
    StorageSelection in;
    StorageSpec primary, secondary;
  };
  // The starting street decides first. River trees keep a plain primary even at max, turn trees
  // above version 4 keep float storages, and flop trees follow the setting. A turn tree at version
  // 4 is still treated like a flop tree, so level 1 compresses both of its storages.
  const Case cases[] = {
      {"river tree, any level", Select(3, 3, kMax, 11), Plain(C::kRiverStorage), Compressed(false, true, 2)},
      {"river tree, old version", Select(3, 3, kHigh, 3), Plain(C::kRiverStorage), Compressed(false, false, 2)},
      {"turn tree, version 5", Select(3, 2, kNone, 5), Plain(C::kRiverStorage), Plain(C::kRiverStorage)},
      {"turn tree, version 4, level 0", Select(3, 2, kNone, 4), Plain(C::kShortRiverStorage),
       Plain(C::kRiverStorage)},
      {"turn tree, version 4, level 1", Select(3, 2, kMedium, 4), Compressed(true, false, 1),
       Compressed(false, false, 1)},
      {"turn tree, mode 3: float sums", Select(3, 2, kFast, 11), Plain(C::kRiverStorage), Plain(C::kRiverStorage)},
      {"flop tree, none", Select(3, 1, kNone, 11), Plain(C::kShortRiverStorage), Plain(C::kRiverStorage)},
      {"flop tree, low", Select(3, 1, kLow, 11), Plain(C::kShortRiverStorage), Compressed(false, true, 1)},
      {"flop tree, medium", Select(3, 1, kMedium, 11), Compressed(true, false, 1), Compressed(false, true, 1)},
      {"flop tree, high", Select(3, 1, kHigh, 11), Compressed(true, false, 1), Compressed(false, true, 2)},
      {"flop tree, max", Select(3, 1, kMax, 11), Compressed(true, false, 2), Compressed(false, true, 2)},
      {"flop tree, max, version 9", Select(3, 1, kMax, 9), Compressed(true, false, 2), Compressed(false, false, 2)},
      {"flop tree, fast, version 10", Select(3, 1, kFast, 10), Plain(C::kShortRiverStorage),
       Plain(C::kRiverStorage16)},
      {"flop tree, fast, version 9", Select(3, 1, kFast, 9), Plain(C::kShortRiverStorage),
       Plain(C::kAdaptiveRiverStorage)},
      {"flop tree, fast, version 4", Select(3, 1, kFast, 4), Plain(C::kShortRiverStorage),
       Plain(C::kAdaptiveRiverStorage)},
      {"no river strategies", Select(3, 1, kFast, 11, true, false), Plain(C::kShortRiverStorage), kAbsent},
      {"no averaging", Select(3, 3, kNone, 11, false, true), Plain(C::kRiverStorage), kAbsent},
      {"neither", Select(3, 2, kMax, 11, false, false), Plain(C::kRiverStorage), kAbsent},
  };
  for (const Case& c : cases) {
    const NodeStorageSpecs specs = SelectNodeStorage(c.in);
    // Prints the case and the class chosen, since a mismatch between two specs alone would not
    // tell which row of the table failed.
    EXPECT_EQ(specs.primary, c.primary) << c.what << ": " << StorageClassName(specs.primary.storage_class);
    EXPECT_EQ(specs.secondary, c.secondary) << c.what << ": " << StorageClassName(specs.secondary.storage_class);
  }
}

TEST(StorageSelection, FlopAndTurnNodesIgnoreCompressionAndVersion) {
  for (int32_t street : {1, 2}) {
    const C expected = street == 1 ? C::kStorageUnit : C::kTurnStorage;
    // A tree cannot start on a later street than its node, so root stops at street: one root for
    // flop nodes and two for turn nodes.
    for (int32_t root = 1; root <= street; ++root) {
      for (Pair pair : {kNone, kLow, kMedium, kHigh, kMax, kFast}) {
        for (int32_t version : {1, 4, 5, 9, 10, 11}) {
          for (bool average : {false, true}) {
            for (bool river_strategy : {false, true}) {
              const NodeStorageSpecs specs =
                  SelectNodeStorage(Select(street, root, pair, version, average, river_strategy));
              EXPECT_EQ(specs.primary, Plain(expected));
              // The averaging flag alone decides whether there is a secondary. Unlike on the
              // river, river_strategy has no effect here.
              EXPECT_EQ(specs.secondary, average ? Plain(expected) : kAbsent);
            }
          }
        }
      }
    }
  }
}

TEST(StorageSelection, CreatesEveryBuiltClassAndRefusesTheOthers) {
  const RiverLayout layout = BuildRiverLayout(2, {{5, 6}, {7}});
  const std::vector<int32_t> turn_hands = {10, 12, 14};
  // The shape refers to the turn hand counts and the layout by pointer, so both locals are
  // declared first and live to the end of the test.
  StorageShape shape;
  shape.action_count = 2;
  shape.flop_hand_count = 20;
  shape.turn_hand_counts = &turn_hands;
  shape.layout = &layout;

  auto unit = CreateStorage(Plain(C::kStorageUnit), shape);
  ASSERT_NE(unit, nullptr);
  // An index of -1 stands for a street without a board index: a flop node takes -1 for both, and a
  // turn node gives its turn and -1 for the river.
  EXPECT_EQ(unit->HandCount(-1, -1), 20);
  EXPECT_EQ(unit->EntryCount(-1), 0);  // sized by Allocate only
  auto turn = CreateStorage(Plain(C::kTurnStorage), shape);
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->HandCount(2, -1), 14);
  EXPECT_EQ(turn->EntryCount(-1), 0);
  auto river = CreateStorage(Plain(C::kRiverStorage), shape);
  ASSERT_NE(river, nullptr);
  EXPECT_EQ(river->HandCount(0, 1), 6);
  // A river storage knows its entries from the layout before Allocate: 2 actions x (5 + 6 + 7)
  // hands = 36.
  EXPECT_EQ(river->EntryCount(-1), layout.entry_count);

  for (C river16 : {C::kShortRiverStorage, C::kRiverStorage16, C::kAdaptiveRiverStorage}) {
    auto storage = CreateStorage(Plain(river16), shape);
    ASSERT_NE(storage, nullptr) << StorageClassName(river16);
    EXPECT_EQ(storage->HandCount(1, 0), 7) << StorageClassName(river16);
  }

  auto coded = CreateStorage(Compressed(true, false, 2), shape);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->HandCount(1, 0), 7);
  EXPECT_EQ(coded->EntryCount(-1), layout.entry_count);
  EXPECT_EQ(coded->EntryCount(0), 2 * (5 + 6));  // A x the hands of subtree 0's boards

  // An absent storage is a normal result, not an error, so the factory returns null instead of
  // throwing.
  EXPECT_EQ(CreateStorage(kAbsent, shape), nullptr);
}

TEST(RiverLayoutBuild, OffsetsPadRowsToFourValues) {
  // Rivers of 5 and 6 hands: offsets o and o + 8 with one action (next at o + 16),
  // o and o + 24 with three; 11 (or 33) entries.
  for (int32_t actions : {1, 3}) {
    const RiverLayout layout = BuildRiverLayout(actions, {{3}, {5, 6}, {}, {1}});
    ASSERT_EQ(layout.subtree_count, 4);
    ASSERT_EQ(layout.node_count, 4);
    // The first river has 3 hands, padded to 4 for each action, so the second starts at 4 with one
    // action and at 12 with three.
    const int32_t o = actions * 4;
    EXPECT_EQ(layout.nodes[1].value_offset, o);
    EXPECT_EQ(layout.nodes[2].value_offset, o + actions * 8);
    EXPECT_EQ(layout.nodes[3].value_offset, o + actions * 16);
    EXPECT_EQ(layout.subtrees[1].first_node, 1);
    EXPECT_EQ(layout.subtrees[1].node_count, 2);
    // The empty subtree takes the index of the next river as its first node and a count of 0, so a
    // loop from first_node over node_count does nothing.
    EXPECT_EQ(layout.subtrees[2].first_node, 3);  // a subtree without rivers
    EXPECT_EQ(layout.subtrees[2].node_count, 0);
    EXPECT_EQ(layout.subtree_values[1].value_offset, o);
    EXPECT_EQ(layout.subtree_values[1].value_count, actions * 16);
    EXPECT_EQ(layout.subtree_values[2].value_count, 0);
    // Entries count real hands, 3 + 5 + 6 + 1 = 15 per action, while the padded count adds the
    // filler, 4 + 8 + 8 + 4 = 24. The two must not be mixed when sizing or indexing.
    EXPECT_EQ(layout.entry_count, actions * (3 + 11 + 1));
    EXPECT_EQ(layout.padded_value_count, actions * (4 + 16 + 4));
    EXPECT_EQ(layout.NodeIndex(1, 1), 2);
  }
  // 1326 hands are the most a river may have, so 1327 is refused, as is a negative count.
  EXPECT_THROW(BuildRiverLayout(2, {{5, 1327}}), std::invalid_argument);
  EXPECT_THROW(BuildRiverLayout(2, {{-1}}), std::invalid_argument);
  // Each count is valid on its own, but 1000 x 2000 x 1326 = 2,652,000,000 entries exceed the
  // largest int32, 2,147,483,647. The layout must throw rather than let the offsets wrap.
  EXPECT_THROW(BuildRiverLayout(1000, {std::vector<int32_t>(2000, 1326)}), std::length_error);
}

}  // namespace
}  // namespace skarvel::storage
