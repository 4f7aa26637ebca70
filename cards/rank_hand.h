// Hand ranking under the front end's settings, and the eval_hand description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cards/card_mask.h"
#include "cards/hand_eval.h"

namespace skarvel::cards {

// Value of `count` (3..7) cards given by card number 0..51, with the low-card rule
// and the custom category order applied. Other counts, a card number above 51 or a
// repeated card give 0.
HandValue RankHand(const std::uint8_t* cards, int count);

// The eval_hand line "%s | %d cards | %08x | %13s | %s\n" for the user's text and
// its cards (ranked with RankHand), cut to 255 characters.
std::string DescribeHand(std::string_view text, CardMask cards);

// The same line for a given card count and value (category "invalid" and an empty
// description when the value's position names no category).
std::string FormatHandDescription(std::string_view text, int card_count, HandValue value);

}  // namespace skarvel::cards
