// The byte layouts of the three codecs, and decoders facing damaged channels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "storage/codec/fast_codec.h"
#include "storage/codec/fse.h"
#include "storage/codec/fse_channel_codec.h"
#include "storage/codec/range_coder.h"
#include "unit/storage/codec_channels.h"

namespace skarvel::storage {
namespace {

using testing::TestChannels;
using Bytes = std::vector<uint8_t>;

// Lowest byte first, whatever the host's order: 256 gives 0, 1, 0, 0.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A chunk stored raw (n bytes, c = 0).
Bytes RawChunk(const Bytes& bytes) { return Cat({Le32(uint32_t(bytes.size())), Le32(0), bytes}); }

// ---- FSE channel codec ----

TEST(FseChannelCodecTest, ChannelBytesOfSmallBlocks) {
  // Channel 0 holds the id and one flag byte per block, channel 1 a mask byte for each group of up
  // to 8 symbols. Channels 2 to 17 hold value bytes, one channel per context, and 18 to 23 the
  // wider forms of escaped symbols.
  TestChannels channels;
  auto compressor = channels.Compressor(kFseCodecId);
  const uint32_t zeros[8] = {};
  ASSERT_EQ(compressor->EncodeBlock(zeros, 8, false), 0);
  const uint32_t wide[3] = {256, 0, 65536};
  ASSERT_EQ(compressor->EncodeBlock(wide, 3, true), 0);
  const uint32_t small[2] = {5, 3};  // context starts at 0 again: 4 under context 0, 2 under 4
  ASSERT_EQ(compressor->EncodeBlock(small, 2, false), 0);
  ASSERT_EQ(compressor->EncodeBlock(small, 0, false), 0);  // a block of no symbols: its flag only
  ASSERT_EQ(compressor->Finish(), 0);

  EXPECT_EQ(channels.bytes[0], Cat({{kFseCodecId}, RawChunk({0, 1, 0, 0})}));
  // One mask per group, lowest bit for the first symbol: none set for the zeros, bits 0 and 2 for
  // 256, 0, 65536, and bits 0 and 1 for 5, 3. Zero symbols take no value byte.
  EXPECT_EQ(channels.bytes[1], RawChunk({0x00, 0x05, 0x03}));
  // A non-zero symbol is stored less one, so 5 gives 4, and 255 is the escape for whatever does
  // not fit.
  EXPECT_EQ(channels.bytes[2], RawChunk({255, 4}));  // 256 under context 0, then 4
  EXPECT_EQ(channels.bytes[2 + 15], RawChunk({255}));  // 65536 after an escape
  EXPECT_EQ(channels.bytes[2 + 4], RawChunk({2}));
  // Channels 18 and 19 take the low and high byte of the symbol less one: 256 gives 255, or FF 00.
  // For 65536 the result is 65535, or FF FF, which is itself an escape to four more bytes in
  // channels 20 to 23.
  EXPECT_EQ(channels.bytes[18], Cat({Le32(2), Le32(1), {0xFF}}));  // two equal bytes: one repeated byte
  EXPECT_EQ(channels.bytes[19], RawChunk({0, 0xFF}));
  EXPECT_EQ(channels.bytes[20], RawChunk({0xFF}));
  EXPECT_EQ(channels.bytes[21], RawChunk({0xFF}));
  EXPECT_EQ(channels.bytes[22], RawChunk({0x00}));
  EXPECT_EQ(channels.bytes[23], RawChunk({0x00}));

  auto decompressor = channels.Decompressor();
  uint32_t values[8];
  int32_t out[3];
  ASSERT_EQ(decompressor->DecodeBlock32(reinterpret_cast<int32_t*>(values), nullptr, 8), 0);
  // The result 1 is the flag this block was encoded with; the blocks around it return 0.
  ASSERT_EQ(decompressor->DecodeBlock32(out, out, 3), 1);
  ASSERT_EQ(decompressor->DecodeBlock32(out, nullptr, 2), 0);
  EXPECT_EQ(out[0], -3);  // uz(5)
  EXPECT_EQ(out[1], -5);  // a running sum: -3 + uz(3)
  ASSERT_EQ(decompressor->DecodeBlock32(out, nullptr, 0), 0);
}

TEST(FseChannelCodecTest, FullChunksOfOneByteAndCodedChunks) {
  TestChannels channels;
  auto compressor = channels.Compressor(kFseCodecId);
  std::vector<uint32_t> zeros(1024, 0);
  // 65536 mask bytes of 0 in channel 1: one chunk of one repeated byte.
  for (int block = 0; block < 512; ++block) ASSERT_EQ(compressor->EncodeBlock(zeros.data(), 1024, false), 0);
  // Each block has 1024 / 8 = 128 mask bytes, and 512 blocks make 65536, exactly one full chunk.
  // Finish must not add an empty chunk after it.
  ASSERT_EQ(compressor->Finish(), 0);
  EXPECT_EQ(channels.bytes[1], Cat({Le32(65536), Le32(1), {0}}));
  // 512 flag bytes of 0 in channel 0 repeat one byte too.
  EXPECT_EQ(channels.bytes[0], Cat({{kFseCodecId}, Le32(512), Le32(1), {0}}));

  // Skewed value bytes are FSE-coded; they decode back.
  TestChannels coded;
  auto skewed = coded.Compressor(kFseCodecId);
  std::mt19937 rng(1);
  std::vector<std::vector<uint32_t>> blocks;
  for (int block = 0; block < 200; ++block) {
    std::vector<uint32_t> s(1000);
    // About one symbol in seven is non-zero, and those are 1 to 3, so the value bytes are only 0,
    // 1 and 2.
    for (auto& v : s) v = rng() % 7 == 0 ? 1 + rng() % 3 : 0;
    ASSERT_EQ(skewed->EncodeBlock(s.data(), 1000, false), 0);
    blocks.push_back(s);
  }
  ASSERT_EQ(skewed->Finish(), 0);
  int32_t c;
  // A chunk starts with its byte count n, then c, which is why c is read at offset 4. A c of 0
  // means raw bytes and 1 a repeated byte; from 2 up it is the size of an FSE payload.
  std::memcpy(&c, coded.bytes[2].data() + 4, 4);
  EXPECT_GE(c, 2);
  auto decoder = coded.Decompressor();
  for (const auto& s : blocks) {
    std::vector<int32_t> out(1000);
    ASSERT_EQ(decoder->DecodeBlock32(out.data(), nullptr, 1000), 0);
    // The running sum starts at 0 in each block, so blocks do not depend on the values before
    // them.
    int32_t expected = 0;
    for (int k = 0; k < 1000; ++k) {
      // Undoes the sign folding: 1 gives -1, 2 gives 1 and 3 gives -2.
      expected += static_cast<int32_t>((s[k] >> 1) ^ (0u - (s[k] & 1)));
      ASSERT_EQ(out[k], expected);
    }
  }
}

// A short last chunk: reading past its n bytes must not yield stale bytes of the buffer.
TEST(FseChannelCodecTest, ReadsStopAtTheLastChunksEnd) {
  TestChannels channels;
  auto compressor = channels.Compressor(kFseCodecId);
  const uint32_t s[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(compressor->EncodeBlock(s, 8, false), 0);
  ASSERT_EQ(compressor->Finish(), 0);
  auto decompressor = channels.Decompressor();
  int32_t out[8];
  ASSERT_EQ(decompressor->DecodeBlock32(out, nullptr, 8), 0);
  // The single block left one flag byte, one mask byte and eight value bytes, so a second block
  // has nothing to read, although the chunk buffers are far larger.
  EXPECT_EQ(decompressor->DecodeBlock32(out, nullptr, 8), kCodecShortInput);
  EXPECT_EQ(decompressor->DecodeBlock32(out, nullptr, 8), kCodecShortInput);  // the error sticks
}

// Only channel 1 is damaged. Channel 0 has a good id and a flag of 0, and channel 2 has enough
// value bytes, so the error must come from the mask channel.
TEST(FseChannelCodecTest, DamagedChunksAreErrors) {
  struct Case {
    const char* what;
    Bytes channel1;
    int32_t expected;
  };
  // The sizes are consistent, 100 bytes from a payload of 10 that is fully there, so only the FSE
  // decoding itself can refuse it.
  Bytes bad_fse = Cat({Le32(100), Le32(10), Bytes(10, 0x5A)});
  // A size out of range is corrupt, while a size in range with too few bytes behind it is short
  // input. In the last case a block of 4 symbols may use mask bits 0 to 3, but 0xF0 sets bits 4 to
  // 7.
  const Case cases[] = {
      {"n above 65536", Cat({Le32(65537), Le32(0), Bytes(70000, 0)}), kCodecCorrupt},
      {"n of 0", Cat({Le32(0), Le32(0)}), kCodecCorrupt},
      {"short raw payload", Cat({Le32(100), Le32(0), Bytes(50, 0)}), kCodecShortInput},
      {"short header", Bytes{1, 0, 0}, kCodecShortInput},
      {"short FSE payload", Cat({Le32(100), Le32(40), Bytes(20, 1)}), kCodecShortInput},
      {"FSE payload over the bound", Cat({Le32(100), Le32(70000), Bytes(70000, 1)}), kCodecCorrupt},
      {"corrupted FSE payload", bad_fse, kCodecCorrupt},
      {"mask bits past a short group", RawChunk({0xF0}), kCodecCorrupt},
  };
  for (const Case& c : cases) {
    TestChannels channels;
    channels.bytes[0] = Cat({{kFseCodecId}, RawChunk({0})});
    channels.bytes[1] = c.channel1;
    channels.bytes[2] = RawChunk(Bytes(8, 0));
    auto decompressor = channels.Decompressor();
    ASSERT_NE(decompressor, nullptr);
    int32_t out[4];
    EXPECT_EQ(decompressor->DecodeBlock32(out, nullptr, 4), c.expected) << c.what;
  }
  TestChannels flag;
  // A flag byte is 0 or 1, so 2 is corrupt. The block has no symbols, which shows that the flag is
  // read and checked even then.
  flag.bytes[0] = Cat({{kFseCodecId}, RawChunk({2})});
  auto decompressor = flag.Decompressor();
  int32_t out[1];
  EXPECT_EQ(decompressor->DecodeBlock32(out, nullptr, 0), kCodecCorrupt);
}

// Truncating or flipping bits of a whole coded stream: errors or other values, never an access
// outside a buffer (the sanitizer build checks).
TEST(FseChannelCodecTest, DamagedStreamsStayInBounds) {
  TestChannels clean;
  auto compressor = clean.Compressor(kFseCodecId);
  std::mt19937 rng(9);
  std::vector<uint16_t> row(1326);
  for (int block = 0; block < 120; ++block) {
    // One value in five spans all 16 bits and the rest stay below 40, so both plain value bytes
    // and escapes occur in the stream.
    for (auto& v : row) v = static_cast<uint16_t>(rng() % 5 == 0 ? rng() : rng() % 40);
    ASSERT_EQ(compressor->CompressBlock16(row.data(), nullptr, 1326), 0);
  }
  ASSERT_EQ(compressor->Finish(), 0);
  int errors = 0;
  for (int trial = 0; trial < 200; ++trial) {
    // Each trial damages a fresh copy, so damage does not add up.
    TestChannels damaged = clean;
    const int channel = static_cast<int>(rng() % kChannelCount);
    Bytes& bytes = damaged.bytes[channel];
    // Also guards the remainders below, which would divide by zero for an empty channel.
    if (bytes.empty()) continue;
    // Odd trials cut the channel to a length below its present one, possibly 0; even trials flip
    // one bit.
    if (trial % 2) bytes.resize(rng() % bytes.size());
    else bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    auto decompressor = damaged.Decompressor();
    // Damage to the id or the start of channel 0 can stop the decoder from being created; such a
    // trial is not counted as an error.
    if (!decompressor) continue;
    std::vector<uint16_t> out(1326);
    for (int block = 0; block < 120; ++block)
      if (decompressor->DecompressBlock16(out.data(), nullptr, 1326) < 0) {
        ++errors;
        break;
      }
  }
  EXPECT_GT(errors, 0);
}

// ---- fast codec ----

TEST(FastCodecTest, BitsNibblesAndEscapeBytes) {
  TestChannels channels;
  auto compressor = channels.Compressor(kFastCodecId);
  const uint32_t zeros[8] = {};
  ASSERT_EQ(compressor->EncodeBlock(zeros, 8, false), 0);  // bits 0 (flag) and 0 (group)
  const uint32_t s[5] = {1, 15, 16, 256, 65536};
  ASSERT_EQ(compressor->EncodeBlock(s, 5, true), 0);
  ASSERT_EQ(compressor->Finish(), 0);
  // Bits: 0 0 | 1 (flag) 1 (group) 1 1 1 1 1.
  Bytes bits(256, 0);
  // Bits fill each byte from the lowest up: the two zeros of the first block take bits 0 and 1,
  // the next six ones fill this byte, and the ninth bit starts the next.
  bits[0] = 0b11111100;
  bits[1] = 0b1;
  EXPECT_EQ(channels.bytes[1], bits);
  Bytes nibbles(256, 0);
  // A nibble is the symbol less one, low half first, so 1 and 15 give 0 and 14. The value 15 is
  // the escape, used by 16, 256 and 65536.
  nibbles[0] = 0xE0;  // nibbles 0 and 14
  nibbles[1] = 0xFF;
  nibbles[2] = 0x0F;
  EXPECT_EQ(channels.bytes[2], nibbles);
  // Each channel is written in blocks of 256 bytes, and the unused rest is zero.
  Bytes bytes(256, 0);
  // Escaped symbols are stored less one in growing widths. 16 is the byte 15; 256 is the escape
  // 255, then 255 in two bytes; 65536 is 255, then FF FF as a second escape, then 65535 in four
  // bytes.
  const Bytes escapes = {15, 255, 255, 0, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  std::copy(escapes.begin(), escapes.end(), bytes.begin());
  EXPECT_EQ(channels.bytes[0], Cat({{kFastCodecId}, bytes}));

  auto decompressor = channels.Decompressor();
  int32_t out[8];
  EXPECT_EQ(decompressor->DecodeBlock32(out, nullptr, 8), 0);
  EXPECT_EQ(out[7], 0);
  // A reference of zeros adds nothing, so this block decodes to the plain running sum although its
  // flag is set.
  int32_t reference[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(decompressor->DecodeBlock32(out, reference, 5), 1);
  EXPECT_EQ(out[4], -1 + -8 + 8 + 128 + 32768);  // running sum of uz(1, 15, 16, 256, 65536)
}

TEST(FastCodecTest, TheBit2049StartsASecondBlock) {
  TestChannels channels;
  auto compressor = channels.Compressor(kFastCodecId);
  const uint32_t zeros[8] = {};
  // A block of zeros costs two bits, its flag and one group bit, so 1024 blocks fill 2048 bits or
  // 256 bytes exactly.
  for (int block = 0; block < 1024; ++block) ASSERT_EQ(compressor->EncodeBlock(zeros, 8, false), 0);  // 2048 bits
  EXPECT_EQ(channels.bytes[1].size(), 256u);
  ASSERT_EQ(compressor->EncodeBlock(zeros, 1, false), 0);
  ASSERT_EQ(compressor->Finish(), 0);
  EXPECT_EQ(channels.bytes[1].size(), 512u);
  // No symbol was non-zero, so no nibble block was begun, and Finish does not pad a channel that
  // was never used. Channel 0 likewise has only the id.
  EXPECT_TRUE(channels.bytes[2].empty());
  EXPECT_EQ(channels.bytes[0].size(), 1u);
}

// ---- range coder ----

TEST(RangeCoderTest, TreesHave1023NodesAndAnEmptyHistogramIsBalanced) {
  // A binary tree with 1024 leaves has 1023 inner nodes, whatever its shape, so the array is
  // exactly filled.
  TreeNode tree[kSymbolTreeLeaves - 1];
  uint64_t histogram[kHistogramSize] = {};
  int counter = 0;
  CreateOptimalTree(tree, counter, histogram, 0, 0, kSymbolTreeLeaves, 255);
  EXPECT_EQ(counter, 1023);
  EXPECT_EQ(tree[0].split, 512);
  // Without counts each range is halved, 1024 to 512 to 256. The left child directly follows its
  // parent in the array, so node 1 covers leaves 0 to 511.
  EXPECT_EQ(tree[1].split, 256);
  histogram[0] = 1000;
  histogram[1] = 10;
  counter = 0;
  // The caller passes the sum of the counts, here 1000 + 10, and resets the counter, which is the
  // index of the next node to fill.
  CreateOptimalTree(tree, counter, histogram, 1010, 0, kSymbolTreeLeaves, 255);
  EXPECT_EQ(counter, 1023);
  EXPECT_EQ(tree[0].split, 1);  // the heavy first leaf alone on the left
  for (uint64_t& count : histogram) count = ~uint64_t{0};  // sums wrap: still a full tree
  counter = 0;
  CreateOptimalTree(tree, counter, histogram, ~uint64_t{0}, 0, kSymbolTreeLeaves, 255);
  EXPECT_EQ(counter, 1023);
}

TEST(RangeCoderTest, EscapesGroupsAndTheHistogramOut) {
  TestChannels channels;
  CodingStats stats;
  uint64_t histogram_out[kHistogramSize];
  auto compressor = channels.Compressor(kRangeCodecId, &stats, nullptr, histogram_out);
  const uint32_t zeros[16] = {};
  ASSERT_EQ(compressor->EncodeBlock(zeros, 16, false), 0);
  // A group has 16 symbols in this codec, against 8 in the other two, so the block is one group.
  EXPECT_EQ(stats.groups, 1u);
  EXPECT_EQ(stats.zero_groups, 1u);
  // 1023 is the last symbol with a leaf of its own; the three from 1024 up are escapes.
  const uint32_t s[4] = {1023, 1024, 1024 + 65536, 0xFFFFFFF0u};
  ASSERT_EQ(compressor->EncodeBlock(s, 4, false), 0);
  EXPECT_EQ(stats.tree_symbols, 1u);
  EXPECT_EQ(stats.escapes, 3u);
  // All four symbols are counted in entry 255, so this entry gathers large symbols, whether they
  // have a leaf or escape.
  EXPECT_EQ(histogram_out[255], 4u);
  ASSERT_EQ(compressor->Finish(), 0);
  EXPECT_EQ(Bytes(channels.bytes[0].begin() + 1, channels.bytes[0].begin() + 5), Bytes({'C', 'm', 'p', 'r'}));

  auto decompressor = channels.Decompressor();
  ASSERT_NE(decompressor, nullptr);
  int32_t out[16];
  ASSERT_EQ(decompressor->DecodeBlock32(out, nullptr, 16), 0);
  ASSERT_EQ(decompressor->DecodeBlock32(out, nullptr, 4), 0);
  // Unsigned, because the sum passes the int32_t range: -512 + 512 + 33280 + 2147483640 is
  // 2147516920, above 2147483647.
  uint32_t sum = 0;
  for (int k = 0; k < 4; ++k) {
    sum += (s[k] >> 1) ^ (0u - (s[k] & 1));
    EXPECT_EQ(static_cast<uint32_t>(out[k]), sum);
  }

  // Byte 0 is the codec id, so this changes the first letter of the marker and leaves the choice
  // of codec alone.
  channels.bytes[0][1] = 'X';
  EXPECT_EQ(channels.Decompressor(), nullptr);  // no "Cmpr"
}

}  // namespace
}  // namespace skarvel::storage
