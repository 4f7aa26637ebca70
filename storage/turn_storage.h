// Float regrets or strategy sums of a turn decision node: one StorageUnit per
// turn card, indexed by the turn index of the board tables.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/storage_unit.h"
#include "storage/subgame_ownership.h"

namespace skarvel::storage {

class TurnStorage final : public StorageInterface {
 public:
  // ownership: the deal of the tree's subgames, which outlives the storage and picks the
  // turn cards of a worker's transfer (null: every worker holds every turn card).
  TurnStorage(int32_t action_count, const std::vector<int32_t>& turn_hand_counts,
              const SubgameOwnership* ownership = nullptr);

  // False when any unit's memory could not be obtained.
  bool Allocate(int32_t node_index) override;
  int32_t HandCount(int32_t i, int32_t j) const override { return Unit(i).HandCount(-1, -1); }
  void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) override {
    Unit(i).GetStrategy(out, -1, -1, defaults);
  }
  bool GetStrategyFused(FloatBuffer* out, const FloatBuffer* reach, int32_t i, int32_t j,
                        const float* defaults) override {
    return Unit(i).GetStrategyFused(out, reach, -1, -1, defaults);
  }
  bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) override {
    return Unit(i).SetActionValues(-1, -1, action, values);
  }
  void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values, const FloatBuffer* action_values,
                     const RunList* runs, double scale) override {
    Unit(i).UpdateRegrets(-1, -1, node_values, action_values, runs, scale);
  }
  bool UpdateRegretsFused(int32_t i, int32_t j, FloatBuffer& node_values, const FloatBuffer* action_values,
                          const RunList* runs, double scale, const float* defaults) override {
    return Unit(i).UpdateRegretsFused(-1, -1, node_values, action_values, runs, scale, defaults);
  }
  void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) override {
    if (weight > 0) Unit(i).AddAverageStrategy(-1, -1, strategies, weight);
  }
  int64_t EntryCount(int32_t i) const override;
  // Stored form: the units' forms in turn-index order.
  void Save(BinaryWriter& writer) override;
  void Load(BinaryReader& reader) override;
  ComboLockRecord* LockRecord(int32_t i, int32_t j) override { return Unit(i).LockRecord(-1, -1); }
  // Transfer form: the units of the turn cards whose subgame the worker owns, in order.
  void WriteTransfer(BinaryWriter& writer, int32_t worker, int32_t node_index) override;
  void ReadTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) override;
  void CheckTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) const override;

  int32_t UnitCount() const { return static_cast<int32_t>(units_.size()); }
  // Throws std::out_of_range for an index without a unit.
  StorageUnit& Unit(int32_t turn_index) { return *units_.at(turn_index); }
  const StorageUnit& Unit(int32_t turn_index) const { return *units_.at(turn_index); }

 private:
  std::vector<std::unique_ptr<StorageUnit>> units_;
  const SubgameOwnership* ownership_;
};

}  // namespace skarvel::storage
