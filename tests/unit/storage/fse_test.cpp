/*
 * Checks an entropy coder for bytes from its tables up to whole blocks. A published distribution
 * fixes the decoding table and the count header, generated bytes then go through compress and
 * decompress, and finally one good block is damaged in several ways. FSECompress answers 0 or 1
 * when it made no block, so only results of 2 or more go on to FSEDecompress, which must be told
 * the exact decoded size and reports errors as negative numbers. The generators have fixed seeds,
 * so a failure can be repeated.
 */
#include "storage/codec/fse.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace skarvel::storage {
namespace {

using Bytes = std::vector<uint8_t>;

// RFC 8878, predefined literal-length distribution (accuracy log 6) and the decoding table
// printed in its appendix A: per state the symbol, the number of bits and the base.
constexpr int16_t kLiteralLengthCounts[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                              2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
// In a state the decoder emits symbol, reads that many bits and adds them to base to get the next
// state. State 1 is {0, 4, 16}: it emits 0 and goes on to one of 16 to 31.
struct PublishedState {
  int symbol, bits, base;
};
// The states of one symbol together reach all 64 next states: symbol 1 has count 3 and the ranges
// 32 to 63 (5 bits), 0 to 15 and 16 to 31 (4 bits each). A count of -1 still takes one state,
// placed from the top of the table down, hence 32 to 35 in the last four rows with a full 6 bits.
constexpr PublishedState kLiteralLengthTable[64] = {
    {0, 4, 0},   {0, 4, 16},  {1, 5, 32},  {3, 5, 0},   {4, 5, 0},   {6, 5, 0},   {7, 5, 0},   {9, 5, 0},
    {10, 5, 0},  {12, 5, 0},  {14, 6, 0},  {16, 5, 0},  {18, 5, 0},  {19, 5, 0},  {21, 5, 0},  {22, 5, 0},
    {24, 5, 0},  {25, 5, 32}, {26, 5, 0},  {27, 6, 0},  {29, 6, 0},  {31, 6, 0},  {0, 4, 32},  {1, 4, 0},
    {2, 5, 0},   {4, 5, 32},  {5, 5, 0},   {7, 5, 32},  {8, 5, 0},   {10, 5, 32}, {11, 5, 0},  {13, 6, 0},
    {16, 5, 32}, {17, 5, 0},  {19, 5, 32}, {20, 5, 0},  {22, 5, 32}, {23, 5, 0},  {25, 4, 0},  {25, 4, 16},
    {26, 5, 32}, {28, 6, 0},  {30, 6, 0},  {0, 4, 48},  {1, 4, 16},  {2, 5, 32},  {3, 5, 32},  {5, 5, 32},
    {6, 5, 32},  {8, 5, 32},  {9, 5, 32},  {11, 5, 32}, {12, 5, 32}, {15, 6, 0},  {17, 5, 32}, {18, 5, 32},
    {20, 5, 32}, {21, 5, 32}, {23, 5, 32}, {24, 5, 32}, {35, 6, 0},  {34, 6, 0},  {33, 6, 0},  {32, 6, 0},
};

TEST(FseTableTest, PredefinedLiteralLengthTableMatchesThePublishedOne) {
  FseDecodeEntry table[64];
  // 35 is the largest symbol, not the number of symbols; 6 is the table log, so the table needs
  // 2^6 = 64 entries.
  ASSERT_EQ(FSEBuildDecodeTable(table, kLiteralLengthCounts, 35, 6), 0);
  for (int state = 0; state < 64; ++state) {
    EXPECT_EQ(table[state].symbol, kLiteralLengthTable[state].symbol) << state;
    EXPECT_EQ(table[state].bits, kLiteralLengthTable[state].bits) << state;
    EXPECT_EQ(table[state].base, kLiteralLengthTable[state].base) << state;
  }
}

TEST(FseTableTest, HeaderOfTheDistributionReadsBack) {
  uint8_t header[64];
  const int64_t size = FSEWriteNCount(header, sizeof header, kLiteralLengthCounts, 35, 6);
  ASSERT_GT(size, 0);
  int16_t read[256];
  uint32_t max_symbol = 0;
  int table_log = 0;
  // The reader returns the bytes it used, which must equal the bytes written, since coded data
  // would follow right after the header. max_symbol goes in as 0 and comes back as 35, so it is no
  // limit here.
  ASSERT_EQ(FSEReadNCount(read, &max_symbol, &table_log, header, static_cast<size_t>(size)), size);
  EXPECT_EQ(table_log, 6);
  EXPECT_EQ(max_symbol, 35u);
  // The -1 counts must come back as -1 and not as 1, because the two are placed differently in the
  // table.
  for (int s = 0; s < 36; ++s) EXPECT_EQ(read[s], kLiteralLengthCounts[s]) << s;
  // With room for only 2 bytes the writer has to give an error code instead of a cut header.
  EXPECT_EQ(FSEWriteNCount(header, 2, kLiteralLengthCounts, 35, 6), kFseDstTooSmall);
}

// A higher skew draws more zeros: 0.7 gives 70% zeros, 0.05 only 5%. Draws past the alphabet are
// clamped to its last value, so alphabet 2 with skew 0.05 is about 95% ones. The alphabet must lie
// in 1 to 256 to fit a byte.
Bytes RandomBytes(size_t n, std::mt19937& rng, int alphabet, double skew) {
  // Geometric-like: small values common, as in channel bytes of solver rows.
  std::geometric_distribution<int> geometric(skew);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(std::min(geometric(rng), alphabet - 1));
  return bytes;
}

TEST(FseCodingTest, RoundTripsOverSizesAndDistributions) {
  std::mt19937 rng(7);
  // 65535 and 65536 lie on both sides of the largest 16-bit number.
  for (size_t n : {3, 4, 5, 17, 100, 257, 1000, 4096, 65535, 65536}) {
    for (double skew : {0.05, 0.3, 0.7}) {
      for (int alphabet : {2, 16, 256}) {
        const Bytes input = RandomBytes(n, rng, alphabet, skew);
        Bytes coded(FSECompressBound(n));
        const int64_t size = FSECompress(coded.data(), coded.size(), input.data(), n);
        ASSERT_GE(size, 0) << n;
        // 0 means not worth coding and 1 a single repeated byte; neither leaves a block to decode.
        if (size < 2) continue;
        // A block has to save at least 2 bytes. For n = 3 no size of 2 or more passes, so such an
        // input must end in the skip above.
        EXPECT_LT(static_cast<size_t>(size), n - 1);
        Bytes decoded(n);
        ASSERT_EQ(FSEDecompress(decoded.data(), n, coded.data(), static_cast<size_t>(size)), int64_t(n))
            << n << " " << skew << " " << alphabet;
        EXPECT_EQ(decoded, input);
      }
    }
  }
}

TEST(FseCodingTest, SpecialResults) {
  uint8_t out[FSECompressBound(65536)];
  const uint8_t one = 9;
  // A lone byte gives 0, not the 1 of a repeated byte.
  EXPECT_EQ(FSECompress(out, sizeof out, &one, 1), 0);
  const Bytes same(65536, 42);
  EXPECT_EQ(FSECompress(out, sizeof out, same.data(), same.size()), 1);
  Bytes uniform(65536);
  // Each value occurs 65536 / 256 = 256 times, below 65536 / 128 = 512.
  for (size_t k = 0; k < uniform.size(); ++k) uniform[k] = static_cast<uint8_t>(k);
  EXPECT_EQ(FSECompress(out, sizeof out, uniform.data(), uniform.size()), 0);  // largest count < n / 128
  std::mt19937 rng(3);
  Bytes random(65536);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(FSECompress(out, sizeof out, random.data(), random.size()), 0);
  // The largest count is 1, which is not below 5 / 128, so this refusal needs a rule of its own.
  const Bytes distinct = {1, 2, 3, 4, 5};
  EXPECT_EQ(FSECompress(out, sizeof out, distinct.data(), distinct.size()), 0);
}

TEST(FseCodingTest, CountIsCheckedOnRequest) {
  const Bytes input = {0, 3, 3, 200};
  uint32_t counts[256];
  // Goes in as the largest symbol allowed and comes back as the largest one found. The return
  // value is the highest count, here 2 for the byte 3.
  uint32_t max_symbol = 255;
  EXPECT_EQ(FSECount(counts, &max_symbol, input.data(), input.size(), false), 2);
  EXPECT_EQ(max_symbol, 200u);
  EXPECT_EQ(counts[3], 2u);
  // The byte 200 is now over the limit, and the last argument asks for that to be noticed.
  max_symbol = 100;
  EXPECT_EQ(FSECount(counts, &max_symbol, input.data(), input.size(), true), kFseGeneric);
}

// Holds one valid block and its input for the damage tests, which work on copies.
class FseDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    input_ = RandomBytes(20000, rng, 64, 0.2);
    coded_.resize(FSECompressBound(input_.size()));
    const int64_t size = FSECompress(coded_.data(), coded_.size(), input_.data(), input_.size());
    // Makes sure there is a real block; a fatal failure here keeps the test body from running.
    ASSERT_GT(size, 1);
    // The unused tail must go, because decoding starts from the last byte of the block.
    coded_.resize(static_cast<size_t>(size));
  }
  Bytes input_, coded_;
};

TEST_F(FseDamageTest, WrongSizesAndBadHeadersAreRefused) {
  // Ten spare bytes keep the request for one byte too many inside the buffer.
  Bytes out(input_.size() + 10);
  const int64_t shorter = FSEDecompress(out.data(), input_.size() - 1, coded_.data(), coded_.size());
  EXPECT_TRUE(shorter == kFseDstTooSmall || shorter == kFseCorrupt) << shorter;
  const int64_t longer = FSEDecompress(out.data(), input_.size() + 1, coded_.data(), coded_.size());
  EXPECT_TRUE(longer == kFseDstTooSmall || longer == kFseCorrupt) << longer;
  Bytes bad = coded_;
  // The low four bits hold the table log less 5: 11 stands for 16, and 8 further down for 13.
  bad[0] = static_cast<uint8_t>((bad[0] & 0xF0) | 11);  // table log 16
  EXPECT_EQ(FSEDecompress(out.data(), input_.size(), bad.data(), bad.size()), kFseTableLogTooLarge);
  bad[0] = static_cast<uint8_t>((bad[0] & 0xF0) | 8);  // table log 13
  EXPECT_LT(FSEDecompress(out.data(), input_.size(), bad.data(), bad.size()), 0);
  EXPECT_EQ(FSEDecompress(out.data(), input_.size(), coded_.data(), 3), kFseSrcSizeWrong);
  Bytes no_end_mark = coded_;
  // The highest set bit of the last byte marks where the bits end; a zero byte has none.
  no_end_mark.back() = 0;
  EXPECT_LT(FSEDecompress(out.data(), input_.size(), no_end_mark.data(), no_end_mark.size()), 0);
}

// Damaged blocks decode to an error or to other bytes; the sanitizer build checks that no read
// leaves the input and no write the output.
TEST_F(FseDamageTest, TruncatedAndFlippedBlocksStayInBounds) {
  // Tries each length from 0 to 8, then growing steps (10, 12, 14, 16, 19), so cuts are densest in
  // the header.
  for (size_t length = 0; length < coded_.size(); length += 1 + length / 8) {
    Bytes truncated(coded_.begin(), coded_.begin() + static_cast<long>(length));
    Bytes out(input_.size());
    const int64_t result = FSEDecompress(out.data(), out.size(), truncated.data(), truncated.size());
    // A partial length is not an accepted answer: either an error or the full size.
    EXPECT_TRUE(result < 0 || result == static_cast<int64_t>(input_.size()));
  }
  std::mt19937 rng(5);
  int failures = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Bytes flipped = coded_;
    // The first 64 trials walk through the front of the block byte by byte, later ones hit random
    // places.
    const size_t at = trial < 64 ? static_cast<size_t>(trial) % flipped.size() : rng() % flipped.size();
    flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    Bytes out(input_.size());
    const int64_t result = FSEDecompress(out.data(), out.size(), flipped.data(), flipped.size());
    if (result < 0) ++failures;
    else EXPECT_EQ(result, static_cast<int64_t>(input_.size()));
  }
  // A single flip may go unnoticed, so only some failures are required, not one per trial.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace skarvel::storage
