/*
 * Gives a node's lock flags as text and sets its ev boost, both on the global game_tree. The text
 * depends on the board, which MapNodeBoard finds from the cards; the boost is one value for the
 * node on all its boards and is passed on to NoteTreeEdit.
 */
#include "engine/node_locks.h"

#include "engine/distributed/spot_digest.h"
#include "engine/game_tree.h"
#include "engine/node_board.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

std::optional<std::string> NodeLockText(int32_t node, int32_t turn_card, int32_t river_card) {
  if (game_tree == nullptr) return std::nullopt;
  GameTree& tree = *game_tree;
  if (node < 0 || node >= static_cast<int32_t>(tree.nodes.size())) return std::nullopt;
  storage::StorageInterface* storage = tree.nodes[node].regret_storage.get();
  // Decided before the cards are looked at, so such a node gives the empty text even with cards
  // that name no board.
  if (storage == nullptr) return std::string();
  const std::optional<cards::BoardIndices> board = MapNodeBoard(tree, node, turn_card, river_card);
  if (!board) return std::nullopt;
  const uint32_t flags = storage->LockRecord(board->turn, board->river)->flags;
  std::string text;
  if (flags & storage::kLocked) text = "LOCKED";
  if (flags & storage::kComboLocked) {
    if (!text.empty()) text += ' ';
    text += "COMBO_LOCKED";
  }
  return text;
}

void SetNodeEVBoost(int32_t node, float boost) {
  if (game_tree == nullptr || node < 0 || node >= static_cast<int32_t>(game_tree->nodes.size())) return;
  game_tree->nodes[node].ev_boost = boost;
  const int32_t keys[] = {node};
  const double value = boost;
  NoteTreeEdit(*game_tree, "ev boost", keys, std::span<const double>(&value, 1));
}

}  // namespace skarvel::engine
