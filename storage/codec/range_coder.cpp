/*
 * Turns block symbols into one stream of adaptively modelled bits and back. The Compressor
 * constructor writes a head with the histogram, and the reader must call Start first to build the
 * same tree from it. EncodeBlock codes its decisions through EncodeBit, whose finished bytes pass
 * ShiftLow, Put and FlushOutput to the sink. The decoder makes the same decisions in the same
 * order and adapts its RangeModel in step, so a change to one side needs its mirror in the other.
 * Histories restart with each block, while probabilities carry over.
 */
#include "storage/codec/range_coder.h"

#include <algorithm>
#include <cstring>

#include "storage/codec/block_transform.h"

namespace skarvel::storage {
namespace {

constexpr uint32_t kMagic = 0x72706d43;  // "Cmpr"
constexpr uint16_t kHalf = 1024;
constexpr int kProbabilityBits = 11;
constexpr int kAdaptShift = 4;
constexpr uint32_t kTop = 1u << 24;
constexpr int kGroup = 16;
constexpr int kEscapeLeaf = kSymbolTreeLeaves - 1;
constexpr int kHistogramLimit = 255;
constexpr size_t kOutputChunk = 4096;

}  // namespace

// Splits a range where about half its weight lies on the left, so frequent leaves get short paths.
// The left part is built by recursion and the right part by the next loop turn, which puts a left
// child directly behind its parent. With weight 10 and histogram[0] = 6, half is 5, the first
// split is 1, and leaf 0 costs a single tree decision; the remaining weight 4 shapes the range
// from leaf 1 on.
void CreateOptimalTree(TreeNode* tree, int& counter, const uint64_t* histogram, uint64_t weight, int lo, int hi,
                       int limit) {
  // Keeps at least one leaf on the right and stops the scan at limit, so no count from limit on is
  // read.
  const int end = std::min(hi - 1, limit);
  while (hi - lo > 2) {
    int split;
    uint64_t sum = 0;
    if (weight > 0 && lo < limit) {
      const uint64_t half = weight / 2 + (weight & 1);  // (W + 1) >> 1 without overflow
      split = lo;
      do sum += histogram[split++];
      while (sum < half && split < end);
    } else {
      split = lo + (hi - lo) / 2;
    }
    const int node = counter++;
    CreateOptimalTree(tree, counter, histogram, sum, lo, split, limit);
    tree[node].split = static_cast<int16_t>(split);
    // After the recursion, counter is the index the right part will use. When the right part is a
    // single leaf this index is not followed, since a walk stops once one leaf remains.
    tree[node].right = static_cast<int16_t>(counter);
    weight -= sum;
    lo = split;
  }
  if (hi - lo == 2) {
    const int node = counter++;
    tree[node].right = 0;
    tree[node].split = static_cast<int16_t>(lo + 1);
  }
}

RangeModel::RangeModel()
    : zero_probs(2 * 65536, kHalf),
      group_probs(2 * 4096, kHalf),
      escape17(1u << 17, kHalf),
      escape16(1u << 16, kHalf),
      tree_probs(size_t{2} * kSymbolTreeLeaves * kSymbolTreeLeaves, kHalf) {}

bool RangeModel::BuildTree(const uint64_t* histogram) {
  uint64_t zeros[kHistogramSize] = {};
  // A null histogram builds the same balanced tree as 256 zero counts, so the zeros that the
  // Compressor constructor stores in the head for it lead the reader to the same tree.
  if (histogram == nullptr) histogram = zeros;
  uint64_t total = 0;
  for (int k = 0; k < kHistogramSize; ++k) total += histogram[k];
  int counter = 0;
  CreateOptimalTree(tree, counter, histogram, total, 0, kSymbolTreeLeaves, kHistogramLimit);
  return counter == kSymbolTreeLeaves - 1;
}

// ---- encoder ----

Compressor::Compressor(ChannelSink sink, const uint64_t* histogram, uint64_t* histogram_out, CodingStats* stats)
    : sink_(sink), stats_(stats), histogram_out_(histogram_out), model_(std::make_unique<RangeModel>()) {
  output_.reserve(kOutputChunk);
  model_->BuildTree(histogram);  // any histogram gives the full tree
  uint8_t head[4 + 8 * kHistogramSize] = {};
  std::memcpy(head, &kMagic, 4);
  if (histogram) std::memcpy(head + 4, histogram, 8 * kHistogramSize);
  if (!sink_.Write(0, head, sizeof head)) error_ = kCodecWriteFailed;
  if (histogram_out_) std::fill(histogram_out_, histogram_out_ + kHistogramSize, uint64_t{0});
}

Compressor::~Compressor() {
  if (!finished_) Finish();
}

void Compressor::Put(uint8_t byte) {
  output_.push_back(byte);
  if (output_.size() == kOutputChunk) FlushOutput();
}

void Compressor::FlushOutput() {
  if (!output_.empty() && error_ == 0 && !sink_.Write(0, output_.data(), output_.size())) error_ = kCodecWriteFailed;
  output_.clear();
}

// A carry can still change bytes already formed, so the last one waits in cache_ and the 0xFF
// bytes after it are only counted in pending_. With cache_ 0x12, pending_ 3 and a carry, the
// output is 0x13, 0x00, 0x00; without a carry it is 0x12, 0xFF, 0xFF.
void Compressor::ShiftLow() {
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    Put(static_cast<uint8_t>(cache_ + carry));
    for (; pending_ > 1; --pending_) Put(static_cast<uint8_t>(0xFF + carry));
    cache_ = static_cast<uint8_t>(low_ >> 24);
    pending_ = 1;
  } else {
    ++pending_;
  }
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

void Compressor::EncodeBit(uint16_t& probability, uint32_t bit) {
  // probability is the chance of a 0 in units of 1/2048. From 1024, a 0 moves it to 1088 and a 1
  // moves it to 960. The rounding of the shift keeps it within 15 to 2033, so neither part of the
  // range becomes empty.
  const uint32_t bound = (range_ >> kProbabilityBits) * probability;
  if (bit == 0) {
    range_ = bound;
    probability = static_cast<uint16_t>(probability + ((2048 - probability) >> kAdaptShift));
  } else {
    low_ += bound;
    range_ -= bound;
    probability = static_cast<uint16_t>(probability - (probability >> kAdaptShift));
  }
  // One byte is enough: the range was at least 2^24, so either part is at least 2^13 * 15, and 256
  // times that is above 2^24.
  if (range_ < kTop) {
    range_ <<= 8;
    ShiftLow();
  }
}

// m is the path so far with a leading 1 and picks the probability. The value 5 in 3 bits codes 1,
// 0, 1 with the probabilities at 1, 3 and 6.
void Compressor::EncodeTreeBits(uint16_t* probabilities, uint32_t value, int bits) {
  uint32_t m = 1;
  for (int k = bits - 1; k >= 0; --k) {
    const uint32_t bit = (value >> k) & 1;
    EncodeBit(probabilities[m], bit);
    m = 2 * m + bit;
  }
}

void Compressor::EncodeLeaf(uint16_t* row, int leaf) {
  int node = 0, lo = 0, hi = kSymbolTreeLeaves;
  while (hi - lo > 1) {
    const int split = model_->tree[node].split;
    if (leaf >= split) {
      EncodeBit(row[node], 1);
      node = model_->tree[node].right;
      lo = split;
    } else {
      EncodeBit(row[node], 0);
      node = node + 1;
      hi = split;
    }
  }
}

int32_t Compressor::EncodeBlock(const uint32_t* symbols, int32_t count, bool against_previous) {
  if (error_ != 0) return error_;
  if (finished_) return kCodecWriteFailed;
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  RangeModel& m = *model_;
  const int flag = against_previous ? 1 : 0;
  uint32_t zero_history = 0, group_history = 0;
  int context = kSymbolTreeLeaves - 2;
  EncodeBit(m.block_prob, flag);
  for (int32_t first = 0; first < count; first += kGroup) {
    const int32_t group = std::min<int32_t>(kGroup, count - first);
    uint32_t any = 0;
    for (int32_t k = 0; k < group; ++k) any |= symbols[first + k] != 0;
    EncodeBit(m.group_probs[flag * 4096 + group_history], any);
    group_history = ((group_history << 1) | any) & 0xFFF;
    if (stats_) {
      ++stats_->groups;
      stats_->zero_groups += !any;
    }
    if (!any) continue;
    for (int32_t k = 0; k < group; ++k) {
      const uint32_t s = symbols[first + k];
      const uint32_t z = s != 0;
      EncodeBit(m.zero_probs[flag * 65536 + zero_history], z);
      zero_history = ((zero_history << 1) | z) & 0xFFFF;
      if (!z) continue;
      if (histogram_out_) ++histogram_out_[std::min<uint32_t>(s - 1, kHistogramSize - 1)];
      uint16_t* row = &m.tree_probs[(size_t{static_cast<size_t>(flag)} * kSymbolTreeLeaves + context) * kSymbolTreeLeaves];
      if (stats_) {
        stats_->symbol_sum += s;
        stats_->largest_leaf = std::max(stats_->largest_leaf, s - 1);
      }
      if (s <= kSymbolTreeLeaves - 1) {
        EncodeLeaf(row, static_cast<int>(s - 1));
        context = static_cast<int>(s - 1);
        if (stats_) ++stats_->tree_symbols;
        continue;
      }
      EncodeLeaf(row, kEscapeLeaf);
      context = kEscapeLeaf;
      if (stats_) ++stats_->escapes;
      const uint32_t e = s - kSymbolTreeLeaves;
      if (e <= 0xFFFF) {
        EncodeTreeBits(m.escape17.data(), e, 17);
      } else {
        // Bit 16 tells the decoder that a high half follows. For s = 200000, e is 198976: first
        // the low half 2368 with the bit set, 67904, then 3.
        EncodeTreeBits(m.escape17.data(), (e & 0xFFFF) | 0x10000, 17);
        EncodeTreeBits(m.escape16.data(), e >> 16, 16);
      }
    }
  }
  if (stats_) {
    stats_->input_bytes += 4 * static_cast<uint64_t>(count);
    ++stats_->blocks;
    stats_->predicted_blocks += flag;
  }
  return error_;
}

int32_t Compressor::Finish() {
  if (finished_) return error_;
  finished_ = true;
  // One shift for the byte in cache_ and four for low_ put out every waiting byte. The count
  // matches the reader, which takes five bytes in Start and one per renormalisation.
  for (int k = 0; k < 5; ++k) ShiftLow();
  FlushOutput();
  return error_;
}

// ---- decoder ----

Decompressor::Decompressor(ChannelSink sink) : sink_(sink), model_(std::make_unique<RangeModel>()) {}

bool Decompressor::NextByte(uint8_t& byte) { return sink_.Read(0, &byte, 1); }

int32_t Decompressor::Start() {
  uint32_t magic;
  if (!sink_.Read(0, &magic, 4)) return error_ = kCodecShortInput;
  if (magic != kMagic) return error_ = kCodecCorrupt;
  uint64_t histogram[kHistogramSize];
  if (!sink_.Read(0, histogram, sizeof histogram)) return error_ = kCodecShortInput;
  if (!model_->BuildTree(histogram)) return error_ = kCodecCorrupt;
  uint8_t head[5];
  if (!sink_.Read(0, head, 5)) return error_ = kCodecShortInput;
  // head[0] is the encoder's initial cache_ of 0, which no carry can reach, so it holds no code
  // bits.
  code_ = (uint32_t{head[1]} << 24) | (uint32_t{head[2]} << 16) | (uint32_t{head[3]} << 8) | head[4];
  return 0;
}

// Mirrors EncodeBit: code_ is the distance of the coded value from the low end of the range, so
// comparing it with bound gives the bit, and the same probability update follows.
bool Decompressor::DecodeBit(uint16_t& probability, uint32_t& bit) {
  const uint32_t bound = (range_ >> kProbabilityBits) * probability;
  if (code_ < bound) {
    bit = 0;
    range_ = bound;
    probability = static_cast<uint16_t>(probability + ((2048 - probability) >> kAdaptShift));
  } else {
    bit = 1;
    code_ -= bound;
    range_ -= bound;
    probability = static_cast<uint16_t>(probability - (probability >> kAdaptShift));
  }
  if (range_ < kTop) {
    uint8_t byte;
    if (!NextByte(byte)) return false;
    range_ <<= 8;
    code_ = (code_ << 8) | byte;
  }
  return true;
}

bool Decompressor::DecodeTreeBits(uint16_t* probabilities, int bits, uint32_t& value) {
  uint32_t m = 1;
  for (int k = 0; k < bits; ++k) {
    uint32_t bit;
    if (!DecodeBit(probabilities[m], bit)) return false;
    m = 2 * m + bit;
  }
  // Removes the leading 1: after the bits 1, 0, 1, m is 13, and 13 - 8 = 5.
  value = m - (1u << bits);
  return true;
}

bool Decompressor::DecodeLeaf(uint16_t* row, int& leaf) {
  int node = 0, lo = 0, hi = kSymbolTreeLeaves;
  while (hi - lo > 1) {
    const int split = model_->tree[node].split;
    uint32_t bit;
    if (!DecodeBit(row[node], bit)) return false;
    if (bit) {
      node = model_->tree[node].right;
      lo = split;
    } else {
      node = node + 1;
      hi = split;
    }
  }
  leaf = lo;
  return true;
}

int32_t Decompressor::DecodeBlock32(int32_t* out, const int32_t* reference, int32_t count) {
  if (count < 0 || count > kMaxBlockValues) return kCodecBadCount;
  if (error_ != 0) return error_;
  // Once the count is accepted, only running out of bytes can fail, so one error code serves. It
  // is kept, and later blocks return it.
  auto fail = [this] { return error_ = kCodecShortInput; };
  RangeModel& m = *model_;
  uint32_t symbols[kMaxBlockValues];
  uint32_t flag;
  if (!DecodeBit(m.block_prob, flag)) return fail();
  uint32_t zero_history = 0, group_history = 0;
  int context = kSymbolTreeLeaves - 2;
  for (int32_t first = 0; first < count; first += kGroup) {
    const int32_t group = std::min<int32_t>(kGroup, count - first);
    uint32_t any;
    if (!DecodeBit(m.group_probs[flag * 4096 + group_history], any)) return fail();
    group_history = ((group_history << 1) | any) & 0xFFF;
    for (int32_t k = 0; k < group; ++k) {
      uint32_t& s = symbols[first + k];
      s = 0;
      if (!any) continue;
      uint32_t z;
      if (!DecodeBit(m.zero_probs[flag * 65536 + zero_history], z)) return fail();
      zero_history = ((zero_history << 1) | z) & 0xFFFF;
      if (!z) continue;
      uint16_t* row = &m.tree_probs[(size_t{flag} * kSymbolTreeLeaves + context) * kSymbolTreeLeaves];
      int leaf;
      if (!DecodeLeaf(row, leaf)) return fail();
      context = leaf;
      if (leaf < kEscapeLeaf) {
        s = static_cast<uint32_t>(leaf) + 1;
        continue;
      }
      uint32_t e;
      if (!DecodeTreeBits(m.escape17.data(), 17, e)) return fail();
      if (e & 0x10000) {
        uint32_t high;
        if (!DecodeTreeBits(m.escape16.data(), 16, high)) return fail();
        e = (e & 0xFFFF) | (high << 16);
      }
      s = e + kSymbolTreeLeaves;
    }
  }
  RebuildBlock32(symbols, count, flag != 0, reference, out);
  return static_cast<int32_t>(flag);
}

int32_t Decompressor::DecodeBlock16(uint16_t*, const uint16_t*, int32_t) { return kCodecUnsupported; }

}  // namespace skarvel::storage
