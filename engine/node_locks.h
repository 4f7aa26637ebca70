// The lock state of a node as the node display shows it, and the node's ev boost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace skarvel::engine {

// "LOCKED", "COMBO_LOCKED" or both (one blank apart) by the flags of the node's
// regret storage on the board of these cards; empty for a node without a regret
// storage (terminals). None without a tree, or when the cards do not name a board
// of the node's street (MapNodeBoard).
std::optional<std::string> NodeLockText(int32_t node, int32_t turn_card, int32_t river_card);

// Stores the boost as the node's ev boost; nothing without a tree or for an index
// outside it.
void SetNodeEVBoost(int32_t node, float boost);

}  // namespace skarvel::engine
