// A node storage that holds nothing, by design: every operation does nothing and Allocate
// says whatever the test needs, so that tests can watch or fail the allocation walk.
#pragma once

#include <cstdint>

#include "storage/lock_record.h"
#include "storage/storage_interface.h"

namespace skarvel::engine::testing {

class InertStorage : public storage::StorageInterface {
 public:
  int32_t HandCount(int32_t, int32_t) const override { return 0; }
  void GetStrategy(storage::FloatBuffer*, int32_t, int32_t, const float*) override {}
  bool SetActionValues(int32_t, int32_t, int32_t, const storage::FloatBuffer&) override { return false; }
  void UpdateRegrets(int32_t, int32_t, const storage::FloatBuffer&, const storage::FloatBuffer*,
                     const storage::RunList*, double) override {}
  void AddAverageStrategy(int32_t, int32_t, const storage::FloatBuffer*, float) override {}
  int64_t EntryCount(int32_t) const override { return 0; }
  void Save(storage::BinaryWriter&) override {}
  void Load(storage::BinaryReader&) override {}
  storage::ComboLockRecord* LockRecord(int32_t, int32_t) override { return &lock_; }

 private:
  storage::ComboLockRecord lock_;
};

}  // namespace skarvel::engine::testing
