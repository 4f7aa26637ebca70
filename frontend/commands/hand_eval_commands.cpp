/*
 * Describes a single hand and changes the rules of hand evaluation. Each setting goes to a
 * function of the cards library whose false result becomes a bad-argument error, so the ok line
 * follows only an accepted value. The settings are forwarded to the workers; eval_hand stays in
 * this process.
 */
#include "frontend/commands/command_groups.h"

#include "cards/card_mask.h"
#include "cards/hand_settings.h"
#include "cards/rank_hand.h"
#include "frontend/output.h"
#include "frontend/text_utils.h"

namespace skarvel::frontend {

namespace {

// eval_hand <5 to 7 cards>: one line describing the hand.
void EvalHand(const std::vector<std::string>& words) {
  cards::CardMask hand = cards::ParseCards(words[1]);
  int count = cards::CardCount(hand);
  if (count < 5 || count > 7) ThrowBadArguments(words);
  PrintOut("%s", cards::DescribeHand(words[1], hand).c_str());
}

// set_hand_type_order <nine category names, weakest first>
void SetHandTypeOrder(const std::vector<std::string>& words) {
  // The subspan drops the command name, leaving nine category names of the row's ten words.
  if (!cards::ParseHandTypeOrder(std::span(words).subspan(1))) ThrowBadArguments(words);
  PrintOk(words);
}

// set_low_card <2..6>: the lowest rank in play.
void SetLowCard(const std::vector<std::string>& words) {
  int card = ParseInt32(words[1]);
  // Ranks count from 0 for the deuce, so 6 is passed as 4. The range test runs first, and an
  // out-of-range card never reaches SetLowRank.
  if (card < 2 || card > 6 || !cards::SetLowRank(card - 2)) ThrowBadArguments(words);
  PrintOk(words);
}

// set_must_use_hole_cards <0..2>
void SetMustUseHoleCards(const std::vector<std::string>& words) {
  int rule = ParseInt32(words[1]);
  if (!cards::SetMustUseHoleCards(rule)) ThrowBadArguments(words);
  PrintOk(words);
}

constexpr CommandRow kRows[] = {
    {"set_must_use_hole_cards", SetMustUseHoleCards, 2, kForwarded},
    {"set_hand_type_order", SetHandTypeOrder, 10, kForwarded},
    {"set_low_card", SetLowCard, 2, kForwarded},
    {"eval_hand", EvalHand, 2},
};

}  // namespace

std::span<const CommandRow> HandEvalCommands() { return kRows; }

}  // namespace skarvel::frontend
