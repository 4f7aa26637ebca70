// The situation to be solved before any tree exists: both ranges, the board, the
// pot and the isomorphism flags, with the parsers and checks the handlers share.
// (The deck distribution lives with the cards layer, which weighs dealt cards by it.)
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

// Weights last given by set_range, by ComboIndex; empty until given. [0] OOP, [1] IP.
extern std::optional<cards::PlayerRange> player_ranges[2];
// The board last given by set_board; turn and river 0 when absent.
extern cards::BoardCards input_board;
// The three numbers of set_pot; only the third, the pot, takes part in computations:
// the next build's payoffs and the accuracy targets. Reports on a built tree use the
// pot it was built with (tree_state.h). set_pot may run while the solver runs, so
// the pot is read and written atomically.
extern double pot_values[3];
inline double Pot() { return std::atomic_ref<double>(pot_values[2]).load(std::memory_order_relaxed); }
// By the street a tree starts on (1 flop, 2 turn, 3 river; entry 0 unused): whether
// it is built with suit isomorphism. Nothing sets the river entry.
extern std::uint8_t isomorphism_flags[4];

// Weights above 0 and below this are stored as 0.
inline constexpr double kSmallestWeight = 1e-5;
// Double-precision machine epsilon.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// "OOP" or "hero" -> 0, "IP" or "villain" -> 1 (exact); otherwise "incorrect player name".
int ParsePlayer(const std::string& word);

// words[from .. to) (to the end when to < 0) read as reals; the first word without a
// number throws std::invalid_argument and nothing is returned.
std::vector<double> ParseNumbers(const std::vector<std::string>& words, int from, int to);

// Suit letters "cdhs" as a 4-bit set (bit 0 clubs .. bit 3 spades); "invalid suit" or
// "duplicate suit" otherwise.
int ParseSuits(const std::string& text);

// "ranges not set" unless both ranges have been given.
void RequireRanges();
// "board not set" unless the flop holds exactly three cards.
void RequireBoard();
// "invalid card" when a card of the board ranks below the low card.
void CheckBoardLowCard();

// A weight a range or deck distribution may hold: reach is never negative or infinite.
bool IsAcceptedWeight(double weight);

// A range from 1326 weights by ComboIndex as set_range makes one: NaN and weights
// below kSmallestWeight become 0, and so does every combination holding a card
// below the low card. Fails with "invalid weight" on a negative or infinite weight.
cards::PlayerRange CleanRange(const cards::PlayerRange& weights_by_combo);

// Stores a player's range from 1326 weights in HandOrder: NaN and weights below
// kSmallestWeight become 0, and so does every combination holding a card below the
// low card. Fails with "invalid weight" (nothing stored) on a negative or infinite weight.
void SetPlayerRange(int player, const std::vector<double>& weights_by_hand_order);

// Parses the words of set_board (compact or spaced form) into a board; the errors of
// set_board. Does not store it.
cards::BoardCards ParseBoard(const std::vector<std::string>& words);

// When a flop or turn tree is built with isomorphism on for its street: every hand
// class must carry one weight on all its combinations the root board (the flop, or
// flop and turn) leaves possible; else "inconsistent range: ...". River trees are
// never checked.
void CheckRangeIsomorphism();
// The same for the spot of a tree being built, with isomorphism on or off whatever
// the setting says.
void CheckRangeIsomorphismFor(const TreeSpot& spot, bool isomorphism);

}  // namespace skarvel::frontend
