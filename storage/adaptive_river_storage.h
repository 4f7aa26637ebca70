// River strategy sums as integers whose width adapts per subtree: a subtree starts with 2-byte
// values and is widened, once and for good, to 3-byte values (least significant byte first)
// when the total accumulation weight of one of its nodes passes 65535. Every subtree gets a
// malloc buffer, whatever subgames this process solves. Narrow values saturate at 65535, wide
// ones at 2^24 - 1. No regrets: UpdateRegrets does nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/river_storage_base.h"

namespace skarvel::storage {

class AdaptiveRiverStorage final : public RiverStorageBase {
 public:
  explicit AdaptiveRiverStorage(const RiverLayout* layout);
  ~AdaptiveRiverStorage() override;
  AdaptiveRiverStorage(const AdaptiveRiverStorage&) = delete;
  AdaptiveRiverStorage& operator=(const AdaptiveRiverStorage&) = delete;

  // A zeroed narrow buffer for every subtree that has none; false when one cannot be allocated.
  bool Allocate(int32_t node_index) override;
  // Each action's share of the hand's sums; a hand without sums gets 1/A when defaults are given
  // and 0 when they are null (their entries are not read). The defaults on a subtree without
  // buffer.
  void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) override;
  // Row := values x 10000, truncated.
  bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) override;
  void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values, const FloatBuffer* action_values,
                     const RunList* runs, double scale) override {}
  // Adds round(strategy x weight) to the values of unlocked hands, first widening the subtree
  // when the node's weight total passes 65535; nothing unless weight > 0. A widening that cannot
  // get memory throws std::bad_alloc (the pass then fails with "out of memory").
  void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) override;
  void Save(BinaryWriter& writer) override {}
  // Lock records, level byte (above 1: "ERROR: incompatible data"), then per subtree a width
  // flag and, per node and action, a row in the 16-bit packed code (narrow) or its 24-bit variant
  // (wide). Malformed rows throw IOException; a buffer that cannot be allocated, std::bad_alloc.
  void Load(BinaryReader& reader) override;

  bool Wide(int32_t s) const { return wide_[s] != 0; }
  // Value of hand k in row a of board (i, j); 0 without buffer.
  uint32_t Value(int32_t i, int32_t j, int32_t action, int32_t k) const;

  static constexpr int32_t kLevel = 1;

 private:
  // Element offset of row a of layout node c within subtree i.
  int64_t RowOffset(int32_t i, int32_t c, int32_t action) const;
  int64_t SubtreeSize(int32_t s) const { return layout_->subtree_values[s].value_count; }
  // Subtree s gets a fresh zeroed narrow buffer; false when memory cannot be obtained.
  bool AllocateNarrow(int32_t s);
  // Subtree s's values widened to 3 bytes (nothing when already wide); false when memory cannot
  // be obtained (nothing changed then).
  bool Widen(int32_t s);

  std::vector<uint8_t*> buffers_;    // per subtree: size u16 values, or 3 x size + 11 bytes when wide
  std::vector<uint8_t> wide_;        // per subtree: 0 narrow, 1 wide
  std::vector<float> node_weights_;  // per layout node: weight added while narrow
};

}  // namespace skarvel::storage
