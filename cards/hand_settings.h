// Hand-evaluation settings of the front end: low card, hole-card rule and the
// order of the hand categories. RankHand applies them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace skarvel::cards {

// Lowest rank in play: 0 for the full deck (deuce) .. 4 (six); set_low_card n gives n - 2.
inline constexpr int kMaxLowRank = 4;
extern constinit std::atomic<int> low_rank;
// False (and no change) unless 0 <= rank <= kMaxLowRank.
bool SetLowRank(int rank);

// 0: best hand of board and any hole cards; 1: exactly one hole card with four board
// cards; 2: both hole cards with exactly three board cards.
inline constexpr int kMaxMustUseHoleCards = 2;
extern constinit std::atomic<int> must_use_hole_cards;
// False (and no change) unless 0 <= rule <= kMaxMustUseHoleCards.
bool SetMustUseHoleCards(int rule);

// The category order: bytes 0..8 the category at positions 0 (weakest) .. 8,
// bytes 9..17 the inverse (category -> position). Identity at start.
extern const std::array<std::uint8_t, 18>& hand_type_order;
// Set while the order is not the identity; only then does RankHand relabel.
extern const bool& custom_hand_type_order;

using HandTypeOrderBytes = std::array<std::uint8_t, 9>;

// The three settings together, as a tree's card tables are built with them.
struct HandRules {
  int low_rank = 0;
  int must_use_hole_cards = 0;
  HandTypeOrderBytes hand_type_order{0, 1, 2, 3, 4, 5, 6, 7, 8};
};
// The settings in force now.
HandRules CurrentHandRules();

// Installs `order` (category at each position) when it is a permutation of 0..8;
// otherwise returns false and keeps the current order.
bool SetHandTypeOrder(const HandTypeOrderBytes& order);

// The nine words after set_hand_type_order, weakest first, each a name of
// hand_type_names (exact case). Installs the order only when the words are nine
// such names naming every category once; otherwise returns false, order unchanged.
bool ParseHandTypeOrder(std::span<const std::string> words);

// Byte source and sink of the tree-file section: one call per section, reading or
// writing `size` bytes at `data` (throwing on failure, as the storage layer does).
using ByteSource = std::function<void(void* data, std::size_t size)>;
using ByteSink = std::function<void(const void* data, std::size_t size)>;

// Writes the nine order bytes.
void WriteHandTypeOrder(const ByteSink& write);
// Reads the nine order bytes and installs them; false (order unchanged) when they
// are not a permutation of 0..8. Errors of the source propagate.
[[nodiscard]] bool ReadHandTypeOrder(const ByteSource& read);
// Without a source: back to the identity order.
void ReadHandTypeOrder();

}  // namespace skarvel::cards
