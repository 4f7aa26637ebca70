// Float regrets or strategy sums of a river decision node, for every river board
// of its layout, with the arithmetic of StorageUnit applied per row.
#pragma once

#include <cstdint>

#include "storage/uncompressed_river_storage.h"

namespace skarvel::storage {

class RiverStorage final : public UncompressedRiverStorage {
 public:
  explicit RiverStorage(const RiverLayout* layout) : UncompressedRiverStorage(layout) {}

  int32_t ValueSize() const override { return sizeof(float); }
  // Regrets and strategy sums: finite and not negative (stored_floats.h).
  void CheckLoadedRow(const uint8_t* row, int32_t n) const override;

  // Two or three actions: unclamped quotients into pooled outputs; any other
  // count: quotients clamped at 1. Before Allocate every hand gets the defaults.
  void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) override;
  bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) override;
  void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values, const FloatBuffer* action_values,
                     const RunList* runs, double scale) override;
  void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) override;

  // Row a of river board (i, j), without touching the subtree; null before Allocate.
  // Undefined until the subtree is Touched.
  const float* Row(int32_t i, int32_t j, int32_t a) const {
    return Allocated() ? reinterpret_cast<const float*>(RowBytes(NodeIndex(i, j), a)) : nullptr;
  }

 private:
  float* TouchedRow(int32_t i, int32_t c, int32_t a) {
    EnsureTouched(i);
    return reinterpret_cast<float*>(RowBytes(c, a));
  }
};

}  // namespace skarvel::storage
