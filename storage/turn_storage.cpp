/*
 * Spreads each whole-node operation over the per-turn-card units in index order. Saving and
 * loading cover every unit, while the transfer methods cover only those the given worker owns.
 * This class writes no index or count between units, so both ends of a transfer need the same deal
 * and the same unit order.
 */
#include "storage/turn_storage.h"

namespace skarvel::storage {

TurnStorage::TurnStorage(int32_t action_count, const std::vector<int32_t>& turn_hand_counts,
                         const SubgameOwnership* ownership)
    : ownership_(ownership) {
  units_.reserve(turn_hand_counts.size());
  for (int32_t hands : turn_hand_counts) units_.push_back(std::make_unique<StorageUnit>(action_count, hands));
}

bool TurnStorage::Allocate(int32_t node_index) {
  for (auto& unit : units_) {
    // Stops at the first failure; units already allocated are not rolled back here.
    if (!unit->Allocate(node_index)) return false;
  }
  return true;
}

int64_t TurnStorage::EntryCount(int32_t i) const {
  int64_t total = 0;
  for (const auto& unit : units_) total += unit->EntryCount(i);
  return total;
}

void TurnStorage::Save(BinaryWriter& writer) {
  for (auto& unit : units_) unit->Save(writer);
}

void TurnStorage::Load(BinaryReader& reader) {
  for (auto& unit : units_) unit->Load(reader);
}

void TurnStorage::WriteTransfer(BinaryWriter& writer, int32_t worker, int32_t node_index) {
  for (int32_t k = 0; k < UnitCount(); ++k) {
    // If the worker owns cards 0 and 2 of three, unit 2's data directly follows unit 0's.
    if (WorkerOwnsSubgame(ownership_, worker, node_index, k)) units_[k]->WriteTransfer(writer, worker, node_index);
  }
}

void TurnStorage::ReadTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) {
  for (int32_t k = 0; k < UnitCount(); ++k) {
    if (WorkerOwnsSubgame(ownership_, worker, node_index, k)) units_[k]->ReadTransfer(reader, worker, node_index);
  }
}

void TurnStorage::CheckTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) const {
  for (int32_t k = 0; k < UnitCount(); ++k) {
    if (WorkerOwnsSubgame(ownership_, worker, node_index, k)) units_[k]->CheckTransfer(reader, worker, node_index);
  }
}

}  // namespace skarvel::storage
