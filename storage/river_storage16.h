// River strategy sums in 16 bits: each row (one action of one river node) holds unsigned 16-bit
// mantissas with one power-of-two exponent, the sum of hand k being mantissa[k] x 2^e. A row is
// halved and its exponent raised whenever an accumulation would take a mantissa past 65535, so
// sums grow far beyond 16 bits while keeping 16 bits relative to the row's largest. The buffers
// are the per-subtree buffers of subtree_buffers.h. No regrets: UpdateRegrets does nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/mapped_river_storage.h"

namespace skarvel::storage {

class RiverStorage16 final : public MappedRiverStorage {
 public:
  // ownership: see MappedRiverStorage.
  explicit RiverStorage16(const RiverLayout* layout, const SubgameOwnership* ownership = nullptr);

  // Average strategy: each action's share of the hand's sums (summed in 64 bits), defaults[a]
  // for a hand without sums or on a subtree without buffer.
  void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) override;
  // Row := the values truncated to whole units (0..65535); the row's exponent becomes 0.
  bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) override;
  void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values, const FloatBuffer* action_values,
                     const RunList* runs, double scale) override {}
  // Adds round(strategy x weight x weight multiplier / 2^e) to every mantissa of each action's row
  // (locked hands too), halving rows that pass 65535; nothing unless weight > 0.
  void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) override;
  void Save(BinaryWriter& writer) override {}
  // Lock records, level byte (above 1: "ERROR: incompatible data"), then per subtree the weight
  // multiplier, the whole exponent table and, per node and action, a packed row. Multipliers
  // that are not finite and positive, exponents of 32 or more and malformed rows throw
  // IOException; rows of subtrees this process does not hold are read and discarded.
  void Load(BinaryReader& reader) override;

  uint8_t RowExponent(int32_t i, int32_t j, int32_t action) const {
    return row_exponents_[int64_t{NodeIndex(i, j)} * layout_->action_count + action];
  }
  float WeightMultiplier() const { return weight_multiplier_; }

  static constexpr int32_t kMaxValue = 65535;
  static constexpr int32_t kLevel = 1;

 private:
  std::vector<uint8_t> row_exponents_;  // entry c x A + a
  float weight_multiplier_ = 16.0f;
};

}  // namespace skarvel::storage
