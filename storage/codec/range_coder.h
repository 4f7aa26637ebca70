// Codec 0, the range coder: an adaptive binary range coder (32-bit range, 64-bit low with carry
// through a cache byte, 11-bit probabilities adapting by 1/16) over block symbols, modelled by the
// predictor flag, a bit per group of 16 symbols (any non-zero?), a zero flag per symbol and a
// binary tree over 1024 leaves shaped by a 256-count symbol histogram; symbols of 1024 and above
// leave the tree through its last leaf and follow in 17 (and 16 more) bits.
//
// Channel 0 after the codec id: "Cmpr", the 256 histogram counts (uint64), the coded bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/codec/block_codec.h"

namespace skarvel::storage {

inline constexpr int kSymbolTreeLeaves = 1024;
inline constexpr int kHistogramSize = 256;

// One node of the symbol tree: the first leaf of its right part and the index of its right child
// (the left child follows the node).
struct TreeNode {
  int16_t right;
  int16_t split;
};

// Builds the symbol tree of [lo, hi) (balanced by the histogram weights below limit) from node
// index `counter` on; advances counter past the nodes made.
void CreateOptimalTree(TreeNode* tree, int& counter, const uint64_t* histogram, uint64_t weight, int lo, int hi,
                       int limit);

// The probability tables and histories both sides share.
struct RangeModel {
  RangeModel();
  // The tree of a histogram; false when it does not come out with 1023 nodes.
  bool BuildTree(const uint64_t* histogram);

  std::vector<uint16_t> zero_probs;   // 2 x 65536: flag x zero history
  std::vector<uint16_t> group_probs;  // 2 x 4096: flag x group history
  uint16_t block_prob = 1024;
  std::vector<uint16_t> escape17;     // 2^17
  std::vector<uint16_t> escape16;     // 2^16
  std::vector<uint16_t> tree_probs;   // 2 x 1024 x 1024: flag x previous value x node
  TreeNode tree[kSymbolTreeLeaves - 1];
};

class Compressor final : public CompressorInterface {
 public:
  // histogram: 256 counts shaping the tree, or null; histogram_out: 256 counts of the coded
  // symbols (min(s - 1, 255)), or null.
  Compressor(ChannelSink sink, const uint64_t* histogram, uint64_t* histogram_out, CodingStats* stats);
  ~Compressor() override;

  int32_t EncodeBlock(const uint32_t* symbols, int32_t count, bool against_previous) override;
  // The five flush bytes; then the buffered output.
  int32_t Finish() override;

 private:
  void EncodeBit(uint16_t& probability, uint32_t bit);
  void EncodeTreeBits(uint16_t* probabilities, uint32_t value, int bits);
  void EncodeLeaf(uint16_t* row, int leaf);
  void ShiftLow();
  void Put(uint8_t byte);
  void FlushOutput();

  ChannelSink sink_;
  CodingStats* stats_;
  uint64_t* histogram_out_;
  std::unique_ptr<RangeModel> model_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
  std::vector<uint8_t> output_;
  int32_t error_ = 0;
  bool finished_ = false;
};

class Decompressor final : public DecompressorInterface {
 public:
  explicit Decompressor(ChannelSink sink);
  // Reads the stream head; 0, or kCodecCorrupt ("Cmpr" missing, a histogram that gives no tree)
  // or kCodecShortInput.
  int32_t Start();

  int32_t DecodeBlock32(int32_t* out, const int32_t* reference, int32_t count) override;
  // This codec has no 16-bit blocks: kCodecUnsupported, out untouched.
  int32_t DecodeBlock16(uint16_t* out, const uint16_t* reference, int32_t count) override;

 private:
  bool DecodeBit(uint16_t& probability, uint32_t& bit);
  bool DecodeTreeBits(uint16_t* probabilities, int bits, uint32_t& value);
  bool DecodeLeaf(uint16_t* row, int& leaf);
  bool NextByte(uint8_t& byte);

  ChannelSink sink_;
  std::unique_ptr<RangeModel> model_;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
  int32_t error_ = 0;
};

}  // namespace skarvel::storage
