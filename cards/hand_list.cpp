/*
 * Turns a parent list of hole-card hands into the list for one board, ordered by strength.
 * BuildHandList drops the hands that share a card with the board, gets a value for each other hand
 * from HoleCardStrength, packs value, tie-break key and parent position into one 64-bit word,
 * sorts the words and unpacks them into the output vectors. Only the hole-card rule is read from
 * the settings here; low card and category order act inside RankHand. The evaluator tables must
 * exist first, and parent_index must describe the same list as parent_hands.
 */
#include "cards/hand_list.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "cards/combos.h"
#include "cards/hand_settings.h"
#include "cards/rank_hand.h"

namespace skarvel::cards {
namespace {

// Best RankHand over every `keep`-card subset of the board taken with the given hole cards.
HandValue BestWithBoardSubsets(const std::uint8_t* board, int board_count, int keep, const int* hole,
                               int hole_count) {
  HandValue best = 0;
  std::uint8_t cards[7];
  // Each bit of subset stands for one board card. With five board cards and keep == 3, 10 of the
  // 32 patterns pass the count test; with four board cards and keep == 4, only the full pattern
  // does.
  for (unsigned subset = 0; subset < (1u << board_count); ++subset) {
    if (std::popcount(subset) != keep) continue;
    int n = 0;
    for (int i = 0; i < board_count; ++i)
      if (subset >> i & 1) cards[n++] = board[i];
    for (int i = 0; i < hole_count; ++i) cards[n++] = static_cast<std::uint8_t>(hole[i]);
    best = std::max(best, RankHand(cards, n));
  }
  return best;
}

void AppendCardText(std::string& text, CardMask cards) {
  for (; cards != 0; cards &= cards - 1) {
    int card = std::countr_zero(cards);
    text += rank_chars[CardRank(card)];
    text += suit_chars[CardSuit(card)];
    text += ' ';
  }
}

std::string MissingTwinError(CardMask board, CardMask twin) {
  std::string text = "isomorph error: ";
  AppendCardText(text, board);
  text += " | ";
  AppendCardText(text, twin);
  // AppendCardText ends each card with a space, so the last one is cut off here.
  text.pop_back();
  return text;
}

}  // namespace

HandValue HoleCardStrength(const std::uint8_t* board, int board_count, int h1, int h2, int rule) {
  if (rule == 1) {
    HandValue with_h1 = BestWithBoardSubsets(board, board_count, 4, &h1, 1);
    HandValue with_h2 = BestWithBoardSubsets(board, board_count, 4, &h2, 1);
    return std::max(with_h1, with_h2);
  }
  int hole[2] = {h1, h2};
  if (rule == 2) return BestWithBoardSubsets(board, board_count, 3, hole, 2);
  // Seven bytes are enough for at most five board cards plus the two hole cards.
  std::uint8_t cards[7];
  std::copy(board, board + board_count, cards);
  cards[board_count] = static_cast<std::uint8_t>(h1);
  cards[board_count + 1] = static_cast<std::uint8_t>(h2);
  return RankHand(cards, board_count + 2);
}

// The high byte is 13 * r1 + r2, at most 168. In the low byte an offsuit hand reaches at most 4 <<
// 3 | 4 = 36, below the 0x40 of a suited one, so suited hands sort after offsuit hands of the same
// ranks. Example: rank 12 of suit 0 with rank 11 of suit 1, only suit 0 on the board, gives 167
// and 4 << 3 | 0, so 0xa720.
std::uint16_t RiverSortKey(CardMask hand, CardMask board) {
  int lo = std::countr_zero(hand), hi = 63 - std::countl_zero(hand);
  // c1: the card of higher rank; of a pair the one with the lower card number.
  int c1 = CardRank(hi) > CardRank(lo) ? hi : lo;
  int c2 = c1 == hi ? lo : hi;
  int r1 = CardRank(c1), r2 = CardRank(c2);
  // A suit missing from the board counts as 0, so hands that differ only in such suits get equal
  // keys and keep their parent order.
  auto suit_code = [board](int card) {
    int suit = CardSuit(card);
    return (board >> (kRankCount * suit) & 0x1fff) != 0 ? 4 - suit : 0;
  };
  int s = CardSuit(c1) == CardSuit(c2) ? 0x40 | suit_code(c1) : suit_code(c1) << 3 | suit_code(c2);
  return static_cast<std::uint16_t>((kRankCount * r1 + r2) << 8 | s);
}

std::optional<std::string> BuildHandList(std::vector<CardMask>& hands, std::vector<std::int32_t>& strengths,
                                         std::vector<std::vector<std::int16_t>>& copy_maps, CardMask board,
                                         int card, int weight, const std::vector<CardMask>& parent_hands,
                                         const std::vector<std::int16_t>& parent_index) {
  // Read once, so that all hands of one list are ranked under the same rule.
  const int rule = must_use_hole_cards.load(std::memory_order_relaxed);
  std::uint8_t board_cards[5];
  int board_count = 0;
  for (CardMask rest = board; rest != 0 && board_count < 5; rest &= rest - 1)
    board_cards[board_count++] = static_cast<std::uint8_t>(std::countr_zero(rest));
  const bool river = board_count == 5;

  // Sort entries: strength, then (river) tie-break key, then parent position, so one
  // plain sort gives the stable order.
  std::vector<std::uint64_t> order;
  order.reserve(parent_hands.size());
  for (std::size_t pos = 0; pos < parent_hands.size(); ++pos) {
    CardMask hand = parent_hands[pos];
    if (hand & board) continue;
    int h1 = std::countr_zero(hand), h2 = 63 - std::countl_zero(hand);
    std::uint64_t strength = HoleCardStrength(board_cards, board_count, h1, h2, rule);
    std::uint64_t key = river ? RiverSortKey(hand, board) : 0;
    // Strength fills bits 32..63, the key bits 16..31 and the position bits 0..15. The position
    // must therefore fit 16 bits; the 1326 two-card combinations do.
    order.push_back(strength << 32 | key << 16 | pos);
  }
  std::sort(order.begin(), order.end());

  hands.clear();
  strengths.clear();
  hands.reserve(order.size());
  strengths.reserve(order.size());
  // Map 0 is filled for every hand, so weight must be at least 1; the dealt suit plus weight - 1
  // must not exceed 3, the last suit.
  copy_maps.assign(weight, {});
  for (auto& map : copy_maps) map.reserve(order.size());
  const int suit = card >= 0 ? CardSuit(card) : 0;
  for (std::uint64_t entry : order) {
    int pos = static_cast<int>(entry & 0xffff);
    CardMask hand = parent_hands[pos];
    hands.push_back(hand);
    strengths.push_back(static_cast<std::int32_t>(entry >> 32));
    copy_maps[0].push_back(static_cast<std::int16_t>(pos));
    for (int k = 1; k < weight; ++k) {
      CardMask twin = SwapSuits(hand, suit, suit + k);
      std::int16_t twin_pos = parent_index[ComboIndexOf(twin)];
      // A negative index marks a combination that the parent list lacks. The outputs are then only
      // partly filled and must not be used.
      if (twin_pos < 0) return MissingTwinError(board, twin);
      copy_maps[k].push_back(twin_pos);
    }
  }
  return std::nullopt;
}

}  // namespace skarvel::cards
