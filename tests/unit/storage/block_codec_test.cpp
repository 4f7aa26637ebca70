// The block transform, the codec factory and round trips of every codec.
#include "storage/codec/block_codec.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "storage/codec/block_transform.h"
#include "unit/storage/codec_channels.h"

namespace skarvel::storage {
namespace {

using testing::TestChannels;
using U32s = std::vector<uint32_t>;

// Each check states the symbols and the returned flag, which is true when the block is coded
// against its reference. A symbol is the difference from the previous value with its sign folded
// into the lowest bit: 5 becomes 10, -1 becomes 1 and 1 becomes 2.
TEST(BlockTransformTest, WorkedExamples) {
  uint32_t s[4];
  const int32_t fives[] = {5, 5, 5, 5};
  EXPECT_FALSE(TransformBlock32(fives, nullptr, 4, s));
  EXPECT_EQ(U32s(s, s + 4), (U32s{10, 0, 0, 0}));
  const int32_t pair[] = {-1, 0};
  TransformBlock32(pair, nullptr, 2, s);
  // The first value is its own difference, so -1 gives 1; the step from -1 to 0 is +1 and gives 2.
  EXPECT_EQ(U32s(s, s + 2), (U32s{1, 2}));
  const int32_t rising[] = {10, 12, 14}, reference[] = {0, 2, 4};
  EXPECT_TRUE(TransformBlock32(rising, reference, 3, s));
  // Subtracting the reference leaves 10, 10, 10, whose differences are 10, 0, 0. Within the block
  // they would be 10, 2, 2, or the symbols 20, 4, 4, so the reference saves two non-zero symbols.
  EXPECT_EQ(U32s(s, s + 3), (U32s{20, 0, 0}));
  // A tie (one non-zero symbol in each row) keeps the row within the block.
  const int32_t tie[] = {3, 3, 5}, tie_reference[] = {0, 1, 1};
  EXPECT_FALSE(TransformBlock32(tie, tie_reference, 3, s));
  EXPECT_EQ(U32s(s, s + 3), (U32s{6, 0, 4}));
  const uint16_t wide[] = {0, 65535};
  EXPECT_FALSE(TransformBlock16(wide, nullptr, 2, s));
  // The difference of 16-bit values is not cut back to 16 bits: 65535 doubles to 131070, so the
  // symbols need more than 16 bits.
  EXPECT_EQ(U32s(s, s + 2), (U32s{0, 131070}));
  const int32_t single[] = {7}, single_reference[] = {7};
  EXPECT_FALSE(TransformBlock32(single, single_reference, 1, s));  // n < 2: never the reference's deltas
}

// Differences of extreme 32-bit values overflow int32; in uint32 they round-trip.
TEST(BlockTransformTest, ExtremeRowsRoundTrip) {
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // From hi to lo the true difference is -4294967295, which is 1 modulo 2^32; the rebuild adds it
  // with the same wrap and lands on lo again.
  const int32_t values[] = {hi, lo, hi, 0, lo, -1, hi, lo};
  const int32_t reference[] = {lo, hi, lo, hi, 1, lo, 0, hi};
  for (const int32_t* r : {static_cast<const int32_t*>(nullptr), reference}) {
    uint32_t s[8];
    const bool flag = TransformBlock32(values, r, 8, s);
    int32_t back[8];
    // The rebuild needs the flag and the same reference that the transform saw, since the symbols
    // alone do not tell which kind of difference they hold.
    RebuildBlock32(s, 8, flag, r, back);
    EXPECT_EQ(std::vector<int32_t>(back, back + 8), std::vector<int32_t>(values, values + 8));
  }
}

// Rows like a solver's: mostly zero groups, small values, some large, and a reference row close
// to the row.
struct Row {
  std::vector<int32_t> values, reference;
  // Says which block width the row is coded with; the values stay in int32_t either way, so one
  // comparison serves both widths.
  bool sixteen;
};

// Out of ten kinds, 0 to 3 give a zero, 4 to 7 a value below 300, and 8 and 9 one up to the
// largest. The same draw sets the reference, so kind 9 is the one whose reference is unrelated to
// its value.
Row MakeRow(int n, std::mt19937& rng, int32_t largest, bool sixteen) {
  Row row{std::vector<int32_t>(n), std::vector<int32_t>(n), sixteen};
  std::uniform_int_distribution<int32_t> value(0, largest);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int h = 0; h < n; ++h) {
    const int k = kind(rng);
    row.values[h] = k < 4 ? 0 : k < 8 ? value(rng) % 300 : value(rng);
    // The remainder of k by 3 moves the reference by -1, 0 or +1; kind 4, for instance, has the
    // value itself as reference.
    row.reference[h] = k == 9 ? value(rng) : row.values[h] + (k % 3) - 1;
    // The mask keeps both rows in the range of uint16_t, so the later conversion loses nothing. A
    // reference of -1, from a zero value, becomes 65535.
    if (sixteen) {
      row.values[h] &= 0xFFFF;
      row.reference[h] &= 0xFFFF;
    }
  }
  return row;
}

class CodecRoundTripTest : public ::testing::TestWithParam<int> {};

// All rows pass through one compressor and then one decompressor, so state left by a long block
// meets a short one, as with 1326 followed by 5. Decoding must repeat the order, sizes, widths and
// references of the encoding, because the caller supplies them again.
TEST_P(CodecRoundTripTest, RowsOfEverySizeRoundTrip) {
  const int codec = GetParam();
  std::mt19937 rng(17 + codec);
  const std::vector<int> sizes = {0, 1, 8, 31, 1326, 5, 1000, 33, 1326};
  const bool has16 = codec == kFseCodecId;
  std::vector<Row> rows;
  for (int n : sizes)
    for (int32_t largest : {255, 70000, std::numeric_limits<int32_t>::max()}) {
      rows.push_back(MakeRow(n, rng, largest, false));
      if (has16) rows.push_back(MakeRow(n, rng, largest, true));
    }
  TestChannels channels;
  CodingStats stats;
  auto compressor = channels.Compressor(codec, &stats);
  ASSERT_NE(compressor, nullptr);
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    const int n = static_cast<int>(row.values.size());
    // The decoding loop repeats this parity rule; if the two differ, blocks coded against a
    // reference are rebuilt without it.
    const bool with_reference = k % 2 == 0;
    const int32_t* r = with_reference ? row.reference.data() : nullptr;
    if (row.sixteen) {
      std::vector<uint16_t> v(row.values.begin(), row.values.end()), rr(row.reference.begin(), row.reference.end());
      ASSERT_EQ(compressor->CompressBlock16(v.data(), with_reference ? rr.data() : nullptr, n), 0);
    } else {
      ASSERT_EQ(compressor->CompressBlock32(row.values.data(), r, n), 0);
    }
  }
  ASSERT_EQ(compressor->Finish(), 0);
  // Empty blocks count as well: nine sizes with three limits make 27 rows, or 54 when each also
  // has a 16-bit row.
  EXPECT_EQ(stats.blocks, rows.size());
  EXPECT_GT(stats.predicted_blocks, 0u);

  auto decompressor = channels.Decompressor();
  ASSERT_NE(decompressor, nullptr);
  EXPECT_TRUE(decompressor->DecodesWithReference());
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    const int n = static_cast<int>(row.values.size());
    const bool with_reference = k % 2 == 0;
    if (row.sixteen) {
      std::vector<uint16_t> rr(row.reference.begin(), row.reference.end()), out(n + 1);
      // Success is 0 or 1, the block's reference flag, and failures are negative, hence the test
      // for at least 0 and not for equality.
      ASSERT_GE(decompressor->DecompressBlock16(out.data(), with_reference ? rr.data() : nullptr, n), 0) << k;
      EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), row.values) << k;
    } else {
      // The spare element gives a block of no values a real destination too.
      std::vector<int32_t> out(n + 1);
      ASSERT_GE(decompressor->DecompressBlock32(out.data(), with_reference ? row.reference.data() : nullptr, n), 0)
          << k;
      EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), row.values) << k;
    }
  }
  // Every chunk was used: one more block finds the FSE codec's channels empty.
  int32_t extra[8];
  if (codec == kFseCodecId) {
    EXPECT_EQ(decompressor->DecompressBlock32(extra, nullptr, 8), kCodecShortInput);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTripTest, ::testing::Values(0, 1, 2));

TEST(CodecFactoryTest, UnknownIdsAndBadCountsAreErrors) {
  TestChannels channels;
  EXPECT_EQ(channels.Compressor(7), nullptr);
  // Creation writes the id before it finds that no codec has it, so the channel is no longer empty
  // after the failure.
  EXPECT_EQ(channels.bytes[0], std::vector<uint8_t>{7});  // the id byte was written
  EXPECT_EQ(channels.Decompressor(), nullptr);
  TestChannels empty;
  // With no id byte to read, no codec can be chosen.
  EXPECT_EQ(empty.Decompressor(), nullptr);
  TestChannels refusing;
  refusing.refuse_writes = true;
  EXPECT_EQ(refusing.Compressor(kFseCodecId), nullptr);

  TestChannels fse;
  auto compressor = fse.Compressor(kFseCodecId);
  std::vector<int32_t> block(kMaxBlockValues + 1, 3);
  EXPECT_EQ(compressor->CompressBlock32(block.data(), nullptr, kMaxBlockValues + 1), kCodecBadCount);
  EXPECT_EQ(compressor->CompressBlock32(block.data(), nullptr, -1), kCodecBadCount);
  // The two refused counts leave the compressor usable: this block is coded as the first one, and
  // the decompressor finds it below after a refused count of its own.
  EXPECT_EQ(compressor->CompressBlock32(block.data(), nullptr, kMaxBlockValues), 0);
  compressor->Finish();
  auto decompressor = fse.Decompressor();
  EXPECT_EQ(decompressor->DecompressBlock32(block.data(), nullptr, kMaxBlockValues + 1), kCodecBadCount);
  EXPECT_EQ(decompressor->DecompressBlock32(block.data(), nullptr, kMaxBlockValues), 0);
  EXPECT_EQ(block[kMaxBlockValues - 1], 3);
}

// The range coder and the fast codec have no 16-bit blocks: an error, the output untouched.
TEST(CodecFactoryTest, SixteenBitBlocksOfTheOtherCodecsAreErrors) {
  for (int codec : {kRangeCodecId, kFastCodecId}) {
    TestChannels channels;
    auto compressor = channels.Compressor(codec);
    const int32_t values[3] = {1, 2, 3};
    ASSERT_EQ(compressor->CompressBlock32(values, nullptr, 3), 0);
    compressor->Finish();
    auto decompressor = channels.Decompressor();
    uint16_t out[3] = {9, 9, 9};
    EXPECT_EQ(decompressor->DecompressBlock16(out, nullptr, 3), kCodecUnsupported);
    EXPECT_EQ(out[0], 9);
  }
}

TEST(CodecFactoryTest, WriteFailuresAreReported) {
  for (int codec : {kRangeCodecId, kFastCodecId, kFseCodecId}) {
    TestChannels channels;
    auto compressor = channels.Compressor(codec);
    // Set only after creation, so that the id byte gets through and the failure falls on coded
    // data.
    channels.refuse_writes = true;
    std::vector<int32_t> values(1000);
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<int32_t>(k * 7919 % 1000);
    // 7919 shares no factor with 1000, so the values are a permutation of 0 to 999 and neighbours
    // differ, which keeps the output from shrinking to almost nothing.
    int32_t result = 0;
    // A codec may hold output in buffers, so the refusal can show up many blocks later or only in
    // Finish; both places are checked.
    for (int block = 0; block < 300 && result == 0; ++block) result = compressor->CompressBlock32(values.data(), nullptr, 1000);
    if (result == 0) result = compressor->Finish();
    EXPECT_EQ(result, kCodecWriteFailed) << codec;
  }
}

}  // namespace
}  // namespace skarvel::storage
