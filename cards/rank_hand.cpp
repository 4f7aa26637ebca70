/*
 * Ranks three to seven card numbers and describes the result in text. RankHand builds the
 * suit-word mask, takes the plain value, applies the low-card rule and only then swaps the
 * category for its position; the low-card step needs the real category, so that order matters.
 * FormatHandDescription maps the position back through the same order table, so a value must be
 * described under the settings that produced it.
 */
#include "cards/rank_hand.h"

#include <array>
#include <bit>
#include <cstdio>

#include "cards/hand_settings.h"

namespace skarvel::cards {
namespace {

constexpr std::uint32_t kAceBit = 1u << 12;

constexpr std::array<SuitWordMask, kCardCount> kSuitWordBits = [] {
  std::array<SuitWordMask, kCardCount> bits{};
  for (int card = 0; card < kCardCount; ++card) bits[card] = SuitWordBit(card);
  return bits;
}();

std::uint32_t SuitWord(SuitWordMask cards, int suit) {
  return static_cast<std::uint32_t>(cards >> (16 * suit)) & 0x1fff;
}

// Short deck: ace, L, L+1, L+2, L+3 without L+4 is the lowest straight, when the
// category order puts a straight (or, in one suit, a straight flush) above the hand.
HandValue ApplyLowCard(HandValue value, SuitWordMask cards, int low) {
  int category = ValueCategory(value);
  std::uint32_t ranks = 0;
  // Only a straight within the flush suit can lift a flush to a straight flush, so other suits are
  // left out. Among seven cards at most one suit can hold five.
  if (category == kFlush) {
    for (int suit = 0; suit < kSuitCount; ++suit) {
      if (std::popcount(SuitWord(cards, suit)) >= 5) ranks = SuitWord(cards, suit);
    }
  } else {
    for (int suit = 0; suit < kSuitCount; ++suit) ranks |= SuitWord(cards, suit);
  }
  std::uint32_t needed = kAceBit | (0xfu << low);
  // Example: low 4 (six) needs the ace and ranks 4..7, six to nine. If rank 8, the ten, is there
  // as well, the hand already holds the higher straight six to ten and the value stays.
  if ((ranks & needed) != needed || (ranks & (1u << (low + 4)))) return value;
  const auto& position = hand_type_order;  // bytes 9..17: category -> position
  auto pos = [&](int c) { return position[kHandCategoryCount + c]; };
  // Category 8 with top rank nibble 3, the same form as the five-high straight flush of the full
  // deck, so it ranks below the other straight flushes.
  if (category == kFlush) return pos(kStraightFlush) > pos(kFlush) ? 0x8030000u : value;
  // Under the identity order trips (3) become a straight (4), while a full house (6) stays. A hand
  // that is already a straight is kept, as its position is not above itself.
  if (category < kHandCategoryCount && pos(kStraight) > pos(category)) return 0x4030000u;
  return value;
}

HandValue EvalByCount(SuitWordMask cards, int count) {
  switch (count) {
    case 3: return Eval3Cards(cards);
    case 4: return Eval4Cards(cards);
    case 5: return Eval5Cards(cards);
    case 6: return Eval6Cards(cards);
    case 7: return Eval7Cards(cards);
    default: return 0;
  }
}

}  // namespace

HandValue RankHand(const std::uint8_t* cards, int count) {
  if (count < 3 || count > 7) return 0;
  SuitWordMask mask = 0;
  bool off_deck = false;
  for (int i = 0; i < count; ++i) {
    off_deck |= cards[i] >= kCardCount;
    // A number off the deck reads entry 0 instead of running past the table; the flag then turns
    // the whole result into 0.
    mask |= kSuitWordBits[cards[i] < kCardCount ? cards[i] : 0];
  }
  if (off_deck) return 0;
  if (std::popcount(mask) != count) return 0;  // a repeated card
  HandValue value = EvalByCount(mask, count);
  int low = low_rank.load(std::memory_order_relaxed);
  if (low > 0 && low <= kMaxLowRank) value = ApplyLowCard(value, mask, low);
  if (custom_hand_type_order) {
    // The rank nibbles stay and only the top byte changes. With flush and full house exchanged, a
    // flush goes from 5 to 6 and so compares above a full house, which gets 5.
    value = (value & 0xffffffu) | static_cast<HandValue>(hand_type_order[kHandCategoryCount + ValueCategory(value)]) << 24;
  }
  return value;
}

std::string FormatHandDescription(std::string_view text, int card_count, HandValue value) {
  int position = ValueCategory(value);
  // A position above 8 has no entry in the order, so it becomes -1 and is printed as invalid.
  int category = position < kHandCategoryCount ? hand_type_order[position] : -1;
  int n[5];
  // Entry 0 comes from bits 16..19, the most significant rank, and entry 4 from bits 0..3.
  for (int i = 0; i < 5; ++i) n[i] = (value >> (16 - 4 * i)) & 0xf;
  // A nibble above 12 never comes from the evaluator; name it by the ace.
  auto name = [&](int rank) { return std::string(rank_names[rank <= 12 ? rank : 12]); };
  auto plural = [&](int rank) { return std::string(rank_names_plural[rank <= 12 ? rank : 12]); };
  std::string description;
  switch (category) {
    case kHighCard:
    case kFlush:
      for (int i = 0; i < 5; ++i) description += name(n[i]) + " ";
      break;
    case kPair:
      description = plural(n[0]) + ", " + name(n[1]) + " " + name(n[2]) + " " + name(n[3]) + " kicker";
      break;
    case kTwoPair:
      description = plural(n[0]) + " and " + plural(n[1]) + ", " + name(n[2]) + " kicker";
      break;
    case kTrips:
      description = plural(n[0]) + ", " + name(n[1]) + " " + name(n[2]) + " kicker";
      break;
    case kStraight:
    case kStraightFlush:
      // Top nibble 3 marks the straight with the ace at the bottom. Its other cards depend on the
      // low card: low 0 prints five four trey deuce ace, low 4 prints nine eight seven six ace.
      if (n[0] == 3) {
        int low = low_rank.load(std::memory_order_relaxed);
        for (int r = low + 3; r >= low; --r) description += name(r) + " ";
        description += "ace";
      } else {
        for (int r = n[0]; r > n[0] - 5; --r) description += name(r >= 0 ? r : 12) + " ";
      }
      break;
    case kFullHouse:
      description = plural(n[0]) + " over " + plural(n[1]);
      break;
    case kQuads:
      description = plural(n[0]) + ", " + name(n[1]) + " kicker";
      break;
    default:
      break;
  }
  std::string_view category_name = category >= 0 ? hand_type_names[category] : "invalid";
  char line[256];
  // The string views are printed with explicit lengths because they need not end in a null byte.
  // Text beyond the 255 characters that fit in line is cut off.
  std::snprintf(line, sizeof line, "%.*s | %d cards | %08x | %13.*s | %s\n", static_cast<int>(text.size()),
                text.data(), card_count, value, static_cast<int>(category_name.size()), category_name.data(),
                description.c_str());
  return line;
}

std::string DescribeHand(std::string_view text, CardMask cards) {
  std::uint8_t numbers[kCardCount];
  int count = 0;
  // The array has room for all 52 cards, but RankHand returns 0 for counts outside 3..7, so such a
  // mask is described from value 0.
  for (int card = 0; card < kCardCount; ++card) {
    if (cards & CardBit(card)) numbers[count++] = static_cast<std::uint8_t>(card);
  }
  return FormatHandDescription(text, count, RankHand(numbers, count));
}

}  // namespace skarvel::cards
