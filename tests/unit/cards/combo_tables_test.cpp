/*
 * Checks the tables that number the 1326 two-card combinations. One numbering follows card
 * numbers, the other follows display numbers, which sort by rank before suit, and the tests
 * convert between them both ways. Known entries are pinned first, then each entry is rebuilt from
 * its cards, and last the grouping into hand classes is checked. The tables are shared by the
 * whole suite and must be initialised before a test reads them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cards/combos.h"

namespace skarvel::cards {
namespace {

class ComboTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitComboTables(); }
};

TEST_F(ComboTables, HandOrderText) {
  // 1326 names of four characters and 1325 blanks between them: 5304 + 1325 = 6629.
  EXPECT_EQ(hand_order.size(), 6629u);
  EXPECT_TRUE(hand_order.starts_with("2d2c 2h2c 2h2d 2s2c 2s2d 2s2h 3c2c"));
  EXPECT_TRUE(hand_order.ends_with("AsAc AsAd AsAh"));
  std::string joined;
  for (int h = 0; h < kComboCount; ++h) {
    if (h) joined += ' ';
    joined += combo_names[h];
  }
  EXPECT_EQ(joined, hand_order);
  EXPECT_EQ(std::set<std::string_view>(combo_names.begin(), combo_names.end()).size(), 1326u);
}

TEST_F(ComboTables, NumberingsOfKnownCombinations) {
  EXPECT_EQ(ComboIndexOf(ParseCards("2c3c")), 0);
  EXPECT_EQ(ComboIndexOf(ParseCards("2c2d")), 78);
  // Kd is 24 and As is 51, so the index is 51 * 50 / 2 + 24 = 1299. By display number Kd is 45,
  // which gives 1275 + 45 = 1320 in the other numbering.
  EXPECT_EQ(ComboIndexOf(ParseCards("KdAs")), 1299);
  EXPECT_EQ(ComboIndexOf(ParseCards("KsAs")), 1325);
  EXPECT_EQ(combo_masks[0], ParseCards("2c2d"));
  EXPECT_EQ(hand_order_to_combo[0], 78);
  EXPECT_EQ(combo_to_hand_order[0], 6);
  EXPECT_EQ(combo_names[6], "3c2c");
  EXPECT_EQ(hand_order_to_combo[1325], 1313);
  EXPECT_EQ(combo_masks[1325], ParseCards("AhAs"));
  EXPECT_EQ(combo_masks[1320], ParseCards("KdAs"));
  EXPECT_EQ(combo_names[1320], "AsKd");
}

// Both numberings are the triangular formula, over card numbers and over display
// numbers; checked here from the cards, independently of the name text.
TEST_F(ComboTables, TablesAgreeWithFormulasAndAreInverse) {
  std::set<int> combos_seen;
  for (int h = 0; h < kComboCount; ++h) {
    CardMask mask = combo_masks[h];
    ASSERT_EQ(CardCount(mask), 2);
    EXPECT_EQ(ParseCards(combo_names[h]), mask);
    int lo = std::countr_zero(mask), hi = 63 - std::countl_zero(mask);
    int dlo = DisplayCardNumber(lo), dhi = DisplayCardNumber(hi);
    // The two orders can disagree: Ac is below 2d by card number (12 and 13) but above it by
    // display number (48 and 1).
    if (dlo > dhi) std::swap(dlo, dhi);
    EXPECT_EQ(dhi * (dhi - 1) / 2 + dlo, h);
    EXPECT_EQ(hand_order_to_combo[h], hi * (hi - 1) / 2 + lo);
    EXPECT_EQ(combo_to_hand_order[hand_order_to_combo[h]], h);
    EXPECT_EQ(category_combo_cards[0][h], 51 - dhi);
    EXPECT_EQ(category_combo_cards[1][h], 51 - dlo);
    combos_seen.insert(hand_order_to_combo[h]);
  }
  EXPECT_EQ(combos_seen.size(), 1326u);
  for (int c = 0; c < kComboCount; ++c) EXPECT_EQ(hand_order_to_combo[combo_to_hand_order[c]], c);
}

TEST_F(ComboTables, HandClasses) {
  const std::vector<std::string> deuces = {"2d2c", "2h2c", "2h2d", "2s2c", "2s2d", "2s2h"};
  ASSERT_EQ(hand_class_combos[0].size(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hand_class_combos[0].combos[i], ComboIndexOf(ParseCards(deuces[i])));
  EXPECT_EQ(HandClassOfCards(51, 12), 168);  // As Ac
  EXPECT_EQ(HandClassOfCards(12, 0), 12);    // Ac 2c: ace-deuce suited
  EXPECT_EQ(HandClassOfCards(51, 0), 156);   // As 2c: ace-deuce offsuit
  std::vector<int> class_of(kComboCount, -1);
  for (int cls = 0; cls < kHandClassCount; ++cls) {
    int row = cls / 13, col = cls % 13;
    // Classes form a 13 by 13 grid: pairs on the diagonal, suited hands where row < col, offsuit
    // hands where row > col. That adds up to 13 * 6 + 78 * 4 + 78 * 12 = 1326.
    EXPECT_EQ(hand_class_combos[cls].size(), row == col ? 6 : row < col ? 4 : 12) << cls;
    int previous_order = -1;
    for (int combo : hand_class_combos[cls]) {
      // A combination may belong to one class only; the loop at the end of the test checks that
      // none was left out.
      EXPECT_EQ(class_of[combo], -1);
      class_of[combo] = cls;
      EXPECT_GT(combo_to_hand_order[combo], previous_order);  // appended in HandOrder
      previous_order = combo_to_hand_order[combo];
      CardMask mask = combo_masks[combo_to_hand_order[combo]];
      int a = std::countr_zero(mask), b = 63 - std::countl_zero(mask);
      bool suited = CardSuit(a) == CardSuit(b);
      int hi = std::max(CardRank(a), CardRank(b)), lo = std::min(CardRank(a), CardRank(b));
      EXPECT_EQ(cls, suited ? 13 * lo + hi : 13 * hi + lo);
    }
  }
  for (int c = 0; c < kComboCount; ++c) EXPECT_NE(class_of[c], -1);
}

}  // namespace
}  // namespace skarvel::cards
