// River regrets or strategy sums kept coded: each subtree (turn card) of the river layout lives
// in a storage stream and is decoded into a working buffer only while it is open, that is while
// the traversal works on that turn card. Regrets are companded 16-bit values with one scale per
// layout node (the arithmetic of ShortRiverStorage); strategy sums are 16-bit mantissa rows with
// one binary exponent per row, or 32-bit integer rows (trees of data version 9 or earlier).
//
// Streams are chained: the open and close walks pass one stream along all storages of one player
// and kind under one turn card, in a fixed order. The first storage of the walk uses its own
// stream for the subtree and returns it; every later storage reads or appends its blocks there.
// Blocks of a subtree: for each action (outer) and river board j (inner) one block of the
// board's n values, coded against the same action's row of board j - 1 when that board has at
// least n hands.
//
// Open, update and close run on one thread per turn card; subtrees are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/river16_settings.h"
#include "storage/river_storage_base.h"
#include "storage/storage_stream.h"

namespace skarvel::storage {

class CompressedRiverStorage final : public RiverStorageBase {
 public:
  // level 1: fast packed streams; 2: entropy-coded streams. primary: regrets; otherwise strategy
  // sums in 16-bit rows (sixteen_bit_sums) or 32-bit rows. precision: the regrets' (see
  // ShortRiverStorage).
  CompressedRiverStorage(const RiverLayout* layout, bool primary, bool sixteen_bit_sums, int32_t level,
                         const SixteenBitPrecision* precision = nullptr);
  ~CompressedRiverStorage() override;

  // Nothing to allocate: streams and working buffers come on demand.
  bool Allocate(int32_t node_index) override { return true; }
  // A times the hand counts of subtree i's boards; the whole layout's count for i < 0.
  int64_t EntryCount(int32_t i) const override;

  // Decodes subtree i into a working buffer (zeros when its stream holds nothing). A null stream
  // starts the chain in this storage's own stream, created here with room for hint values.
  // Throws std::runtime_error when the buffer cannot be allocated, DamagedStreamError when
  // the stream's data is damaged (a negative 32-bit sum counts as damaged); the subtree is
  // then not open.
  StorageStreamInterface* OpenSubtree(StorageStreamInterface* stream, int32_t i, int32_t hint) override;
  // Codes the open subtree back (when modified) and frees its buffer; returns the stream to go on
  // in: the given one, or this storage's own when it starts the chain's write pass. A subtree that
  // is not open writes nothing and returns the stream it was given. Never throws: a failed write
  // shows as a false EndWrite of the stream.
  StorageStreamInterface* CloseSubtree(StorageStreamInterface* stream, int32_t i, bool modified) override;

  // Regrets: regret matching; sums: each action's share (defaults where a hand has none). A
  // closed subtree is a caller error that ends the process with "fail (not open)".
  void GetStrategy(FloatBuffer* out, int32_t i, int32_t j, const float* defaults) override;
  // Row := the values truncated toward zero (16 bits clamped to 0..65535); a 16-bit sum row's
  // exponent becomes 0. False on a closed subtree or another count.
  bool SetActionValues(int32_t i, int32_t j, int32_t action, const FloatBuffer& values) override;
  // The companded update of every row (regrets only), skipping locked hands, then the rescaling
  // check of ShortRiverStorage. Nothing on a closed subtree.
  void UpdateRegrets(int32_t i, int32_t j, const FloatBuffer& node_values, const FloatBuffer* action_values,
                     const RunList* runs, double scale) override;
  // Adds weight x strategies (sums only); nothing on a closed subtree or unless weight > 0.
  void AddAverageStrategy(int32_t i, int32_t j, const FloatBuffer* strategies, float weight) override;

  // Lock records, row exponents (16-bit sums), a byte 1 and every subtree's stream (0 when no
  // subtree has one), node scales (regrets). Save throws IOException for a damaged stream.
  void Save(BinaryWriter& writer) override;
  // The stored form; node scales from version 9 on. Malformed data throws IOException.
  void Load(BinaryReader& reader) override;

  bool IsOpen(int32_t i) const { return open_buffers_[i] != nullptr; }
  bool IsReadable(int32_t i) const override {
    return i >= 0 && i < static_cast<int32_t>(open_buffers_.size()) && IsOpen(i);
  }
  // Row a of board (i, j) while subtree i is open, in the storage's value width; null otherwise.
  const uint16_t* OpenShortRow(int32_t i, int32_t j, int32_t a) const {
    return IsOpen(i) && short_values_ ? ShortRow(i, NodeIndex(i, j), a) : nullptr;
  }
  const int32_t* OpenIntRow(int32_t i, int32_t j, int32_t a) const {
    return IsOpen(i) && !short_values_ ? IntRow(i, NodeIndex(i, j), a) : nullptr;
  }
  float NodeScale(int32_t i, int32_t j) const { return node_scales_[NodeIndex(i, j)]; }
  uint8_t RowExponent(int32_t i, int32_t j, int32_t action) const {
    return row_exponents_[int64_t{NodeIndex(i, j)} * layout_->action_count + action];
  }
  // Coded and allocated bytes of the storage's streams.
  int64_t CodedBytes() const;
  int64_t StreamAllocatedBytes() const;

  static constexpr int32_t kLimit = 32767;  // largest mantissa of a 16-bit sum row

 private:
  StorageStreamInterface* CreateStream(int32_t i, int64_t hint);
  int64_t WorstCaseBytes(int64_t values) const;
  // Row a of layout node c in subtree i's working buffer.
  uint16_t* ShortRow(int32_t i, int32_t c, int32_t a) const;
  int32_t* IntRow(int32_t i, int32_t c, int32_t a) const;
  int64_t RowOffset(int32_t i, int32_t c, int32_t a) const;
  // Reads the subtree's blocks into buffer; false when a block cannot be read or holds a
  // negative 32-bit sum.
  bool ReadBlocks(StorageStreamInterface& stream, int32_t i, void* buffer) const;
  void FreeBuffer(int32_t i);

  const int32_t level_;
  const bool primary_;
  const bool sixteen_bit_sums_;
  const bool short_values_;  // working values are u16 (regrets, 16-bit sums), else int32
  const SixteenBitPrecision* precision_;
  std::vector<void*> open_buffers_;  // per subtree, null while closed
  std::vector<std::unique_ptr<StorageStreamInterface>> streams_;
  std::vector<float> node_scales_;      // regrets: per layout node, a power of two
  std::vector<uint8_t> row_exponents_;  // 16-bit sums: entry c x A + a
};

}  // namespace skarvel::storage
