// Float regrets or strategy sums of a decision node on one board: one vector of
// n hands per action. Serves flop nodes and each turn card of a TurnStorage.
#pragma once

#include <cstdint>
#include <vector>

#include "eval/float_buffer.h"
#include "storage/lock_record.h"
#include "storage/storage_interface.h"

namespace skarvel::storage {

class StorageUnit final : public StorageInterface {
 public:
  // Throws std::invalid_argument unless 1 <= action_count and 0 <= hand_count <= 1326.
  StorageUnit(int32_t action_count, int32_t hand_count);
  ~StorageUnit() override;
  StorageUnit(const StorageUnit&) = delete;
  StorageUnit& operator=(const StorageUnit&) = delete;

  bool Allocate(int32_t node_index) override;
  int32_t HandCount(int32_t i, int32_t j) const override { return hand_count_; }
  void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) override;
  bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) override;
  void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values, const FloatBuffer* action_values,
                     const RunList* runs, double scale) override;
  void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) override;
  int64_t EntryCount(int32_t i) const override;
  // Stored form: the lock record, then each action's n floats. Load throws IOException for
  // a value that is negative, infinite or NaN.
  void Save(BinaryWriter& writer) override;
  void Load(BinaryReader& reader) override;
  ComboLockRecord* LockRecord(int32_t i, int32_t j) override { return &lock_; }
  // Transfer form: each action's n floats. CheckTransfer refuses a value that is negative,
  // infinite or NaN, as Load does.
  void WriteTransfer(BinaryWriter& writer, int32_t worker, int32_t node_index) override;
  void ReadTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) override;
  void CheckTransfer(BinaryReader& reader, int32_t worker, int32_t node_index) const override;

  int32_t ActionCount() const { return action_count_; }
  // Action a's stored values (null before Allocate).
  const float* Row(int32_t action) const { return buffers_[action].data; }

 private:
  void EnsureAllocated();
  void ReadRows(BinaryReader& reader);
  void WriteRows(BinaryWriter& writer) const;

  int32_t action_count_;
  int32_t hand_count_;
  std::vector<FloatBuffer> buffers_;
  ComboLockRecord lock_;
};

}  // namespace skarvel::storage
