/*
 * Fills the tables that link the display order of the combinations to their internal index and to
 * the hand classes. The arrays are private and writable only here; other code reads them through
 * const references, and finds zeros until InitComboTables has run.
 */
#include "cards/combos.h"

namespace skarvel::cards {
namespace {

constinit std::array<CardMask, kComboCount> combo_masks_table{};
constinit std::array<std::int16_t, kComboCount> hand_order_to_combo_table{};
constinit std::array<std::int16_t, kComboCount> combo_to_hand_order_table{};
constinit std::array<HandClassCombos, kHandClassCount> hand_class_combos_table{};
constinit bool combo_tables_built = false;

}  // namespace

constinit const std::array<CardMask, kComboCount>& combo_masks = combo_masks_table;
constinit const std::array<std::int16_t, kComboCount>& hand_order_to_combo = hand_order_to_combo_table;
constinit const std::array<std::int16_t, kComboCount>& combo_to_hand_order = combo_to_hand_order_table;
constinit const std::array<HandClassCombos, kHandClassCount>& hand_class_combos = hand_class_combos_table;

void InitComboTables() {
  // A second pass would append to each class again and overrun the 12 slots of the offsuit ones.
  if (combo_tables_built) return;
  for (int h = 0; h < kComboCount; ++h) {
    CardMask mask = ParseCards(combo_names[h]);
    combo_masks_table[h] = mask;
    int hi = 63 - std::countl_zero(mask);
    int lo = std::countr_zero(mask);
    // The first name, 2d2c, has cards 13 and 0, so HandOrder 0 maps to 13 * 12 / 2 + 0 = 78.
    int combo = ComboIndexOfCards(hi, lo);
    hand_order_to_combo_table[h] = static_cast<std::int16_t>(combo);
    combo_to_hand_order_table[combo] = static_cast<std::int16_t>(h);
    HandClassCombos& cls = hand_class_combos_table[HandClassOfCards(hi, lo)];
    cls.combos[cls.count++] = static_cast<std::int16_t>(combo);
  }
  combo_tables_built = true;
}

}  // namespace skarvel::cards
