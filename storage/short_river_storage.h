// River regrets as companded unsigned 16-bit values (see short_regret_update.h) with one float
// scale per river node, in one buffer per subtree (see subtree_buffers.h). Besides the plain
// operations it offers the fused strategy and regret update that the river batches try first.
// With adaptive precision on, every tenth iteration each updated node is rescaled by a power of
// two (see short_node_scale.h).
#pragma once

#include <cstdint>
#include <vector>

#include "storage/mapped_river_storage.h"
#include "storage/river16_settings.h"

namespace skarvel::storage {

class ShortRiverStorage final : public MappedRiverStorage {
 public:
  // ownership: see MappedRiverStorage. precision: the tree's, which outlives the storage (null:
  // the settings at each use).
  explicit ShortRiverStorage(const RiverLayout* layout, const SubgameOwnership* ownership = nullptr,
                             const SixteenBitPrecision* precision = nullptr);

  // Regret matching; the defaults on a subtree without buffer.
  void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) override;
  // Reach x current strategy for 2 to 4 actions; false otherwise or without buffer.
  bool GetStrategyFused(FloatBuffer* out, const FloatBuffer* reach, int32_t i, int32_t j,
                        const float* defaults) override;
  // Row := the values truncated to whole units (0..65535); the node scale is not applied.
  bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) override;
  // Companded update of every row with scale w (times the node scale with adaptive precision),
  // skipping locked hands, then the rescaling check.
  void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values, const FloatBuffer* action_values,
                     const RunList* runs, double scale) override;
  // Node value and update in one pass for 2 or 3 actions without lock mask; false (nothing
  // changed) when it cannot.
  bool UpdateRegretsFused(int32_t i, int32_t j, FloatBuffer& node_values, const FloatBuffer* action_values,
                          const RunList* runs, double scale, const float* defaults) override;
  void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) override {}
  void Save(BinaryWriter& writer) override {}
  // Lock records; per subtree with nodes, per node and action one row (version 4 and later: int16
  // byte length and the 16-bit packed code; earlier: n raw u16); version 9 and later: the node
  // scales. Rows of subtrees this process does not hold are read and discarded. Malformed data
  // throws IOException.
  void Load(BinaryReader& reader) override;
  void Prefetch(int32_t i, int32_t j) override;

  // Rescaling of board (i, j) (see short_node_scale.h) with the storage's precision exponent.
  void RescaleNode(int32_t i, int32_t j);
  float NodeScale(int32_t i, int32_t j) const { return node_scales_[NodeIndex(i, j)]; }

 private:
  float UpdateScale(int32_t c, double scale) const;
  void CheckRescale(int32_t i, int32_t c, uint16_t* rows);

  const SixteenBitPrecision* precision_;
  std::vector<float> node_scales_;  // per layout node, a power of two
};

}  // namespace skarvel::storage
