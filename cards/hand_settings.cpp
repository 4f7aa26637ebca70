/*
 * Keeps the process-wide hand-ranking settings, with setters that check a value before storing it.
 * The category order can arrive as words, bytes or an array, and each way ends in
 * SetHandTypeOrder, which also derives the inverse table. The order is plain data without a lock,
 * unlike the two atomic settings, so it must not change while other threads rank hands.
 */
#include "cards/hand_settings.h"

#include <algorithm>

#include "cards/hand_eval.h"

namespace skarvel::cards {
namespace {

constexpr std::array<std::uint8_t, 18> kIdentityOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constinit std::array<std::uint8_t, 18> order_bytes = kIdentityOrder;
constinit bool custom_order = false;

}  // namespace

constinit std::atomic<int> low_rank{0};
constinit std::atomic<int> must_use_hole_cards{0};
constinit const std::array<std::uint8_t, 18>& hand_type_order = order_bytes;
constinit const bool& custom_hand_type_order = custom_order;

HandRules CurrentHandRules() {
  HandRules rules;
  rules.low_rank = low_rank.load();
  rules.must_use_hole_cards = must_use_hole_cards.load();
  // Copies the first nine bytes only; the inverse half follows from them.
  std::copy_n(order_bytes.begin(), rules.hand_type_order.size(), rules.hand_type_order.begin());
  return rules;
}

bool SetLowRank(int rank) {
  if (rank < 0 || rank > kMaxLowRank) return false;
  low_rank = rank;
  return true;
}

bool SetMustUseHoleCards(int rule) {
  if (rule < 0 || rule > kMaxMustUseHoleCards) return false;
  must_use_hole_cards = rule;
  return true;
}

bool SetHandTypeOrder(const HandTypeOrderBytes& order) {
  // Filled apart from order_bytes, so a rejected order leaves the current one whole.
  std::array<std::uint8_t, 18> bytes{};
  bool seen[kHandCategoryCount] = {};
  bool custom = false;
  for (int position = 0; position < kHandCategoryCount; ++position) {
    std::uint8_t category = order[position];
    // Nine values below 9 without a repeat must be a permutation, so no test for a missing
    // category is needed.
    if (category >= kHandCategoryCount || seen[category]) return false;
    seen[category] = true;
    bytes[position] = category;
    // Example: with flush (5) and full house (6) exchanged, bytes 5 and 6 hold 6 and 5, and the
    // inverse bytes 14 and 15 hold 6 and 5.
    bytes[kHandCategoryCount + category] = static_cast<std::uint8_t>(position);
    custom |= category != position;
  }
  order_bytes = bytes;
  custom_order = custom;
  return true;
}

bool ParseHandTypeOrder(std::span<const std::string> words) {
  if (words.size() != kHandCategoryCount) return false;
  HandTypeOrderBytes order{};
  for (int position = 0; position < kHandCategoryCount; ++position) {
    int category = 0;
    while (category < kHandCategoryCount && hand_type_names[category] != words[position]) ++category;
    // The search passed the last name, so the word is unknown.
    if (category == kHandCategoryCount) return false;
    order[position] = static_cast<std::uint8_t>(category);
  }
  return SetHandTypeOrder(order);
}

void WriteHandTypeOrder(const ByteSink& write) { write(order_bytes.data(), kHandCategoryCount); }

bool ReadHandTypeOrder(const ByteSource& read) {
  HandTypeOrderBytes order{};
  read(order.data(), order.size());
  return SetHandTypeOrder(order);
}

void ReadHandTypeOrder() {
  order_bytes = kIdentityOrder;
  custom_order = false;
}

}  // namespace skarvel::cards
