/*
 * Checks how a compression level is chosen, parsed and translated. The automatic choice gets its
 * memory size as an argument, so its cases give the same result on any machine; the suit count it
 * also takes is tested separately on parsed flops. The remaining tests cover level names and
 * numbers, the pair of settings behind each level, and the query for the machine's real memory.
 */
#include "frontend/compression.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "cards/card_mask.h"

namespace skarvel::frontend {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// The cast drops the fraction of a byte: 3.3 becomes 3543348019, from 3543348019.2.
std::uint64_t GiB(double n) { return std::uint64_t(n * double(kGiB)); }

TEST(AutoCompression, FollowsTheFactorTableWithInjectedMemory) {
  struct Case {
    double uncompressed_gib;
    double available_gib;
    int suits;
    int level;
  };
  // The first level whose estimate is strictly below the available memory wins. With 3.7 on a
  // rainbow flop, 6.8 and 5.1 are too large and 3.6 fits, which gives medium. When nothing fits,
  // even with no memory at all, the answer is max and not an error.
  const Case cases[] = {
      // 10 GB on a rainbow flop: 6.8 < 7 fast; 5.1 < 6 low; 3.2 < 3.3 high; at 3.2 nothing is below: max.
      {10, 7, 3, kCompressionFast},
      {10, 6, 3, kCompressionLow},
      {10, 3.3, 3, kCompressionHigh},
      {10, 3.2, 3, kCompressionMax},
      {10, 3.7, 3, kCompressionMedium},  // 3.6
      // The suit count picks the row: 5.3 (two-tone) and 5.4 (monotone) are not below 5.3.
      {10, 5.3, 3, kCompressionLow},
      {10, 5.3, 2, kCompressionMedium},
      {10, 5.3, 1, kCompressionMedium},
      {10, 3.45, 1, kCompressionMax},  // 3.5
      {10, 3.45, 2, kCompressionHigh},  // 3.3
      // Plenty of memory: fast first, never none.
      {1, 1000, 3, kCompressionFast},
      {0, 1, 1, kCompressionFast},
      {10, 0, 3, kCompressionMax},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseAutoCompression(GiB(c.uncompressed_gib), GiB(c.available_gib), c.suits), c.level)
        << c.uncompressed_gib << " " << c.available_gib << " " << c.suits;
  // Decimal gigabytes give the same answers.
  EXPECT_EQ(ChooseAutoCompression(10'000'000'000, 3'200'000'000, 3), kCompressionMax);
  // The high estimate is 3.2 GB: below the limit here, but equal to it in the check before, which
  // therefore falls through to max.
  EXPECT_EQ(ChooseAutoCompression(10'000'000'000, 3'300'000'000, 3), kCompressionHigh);
}

// These are the suit counts that pick the row of factors above: 1 monotone, 2 two-tone, 3 rainbow.
TEST(AutoCompression, SuitCountOfTheFlop) {
  EXPECT_EQ(FlopSuitCount(cards::ParseCards("AhKhQh")), 1);
  EXPECT_EQ(FlopSuitCount(cards::ParseCards("AhKhQd")), 2);
  EXPECT_EQ(FlopSuitCount(cards::ParseCards("AhKdQc")), 3);
}

TEST(CompressionLevels, NamesNumbersAndPairs) {
  EXPECT_EQ(ParseCompressionLevel("auto"), -1);
  EXPECT_EQ(ParseCompressionLevel("none"), 0);
  EXPECT_EQ(ParseCompressionLevel("low"), 1);
  EXPECT_EQ(ParseCompressionLevel("medium"), 2);
  EXPECT_EQ(ParseCompressionLevel("high"), 3);
  EXPECT_EQ(ParseCompressionLevel("max"), 4);
  EXPECT_EQ(ParseCompressionLevel("fast"), 5);
  // Numbers outside -1 to 5 are clamped to the nearer end, and text after the digits is ignored.
  EXPECT_EQ(ParseCompressionLevel("7"), 5);
  EXPECT_EQ(ParseCompressionLevel("-3"), -1);
  EXPECT_EQ(ParseCompressionLevel("2x"), 2);
  EXPECT_THROW(ParseCompressionLevel("AUTO"), std::invalid_argument);
  // A number too large for an int is refused, not clamped like 7. The type matters:
  // std::out_of_range does not derive from std::invalid_argument and would fail this check.
  EXPECT_THROW(ParseCompressionLevel("99999999999"), std::invalid_argument);

  // The index is the level, from 0 for none to 5 for fast.
  const CompressionPair pairs[] = {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {0, 3}};
  for (int level = 0; level <= 5; ++level) {
    EXPECT_EQ(CompressionPairOf(level).storage_level, pairs[level].storage_level) << level;
    EXPECT_EQ(CompressionPairOf(level).river_mode, pairs[level].river_mode) << level;
  }
  // Levels outside the table, including -1 for auto, fall back to 0 in the fields checked.
  EXPECT_EQ(CompressionPairOf(9).storage_level, 0);
  EXPECT_EQ(CompressionPairOf(-1).river_mode, 0);
  EXPECT_STREQ(CompressionName(-1), "auto");
  EXPECT_STREQ(CompressionName(5), "fast");
}

TEST(AutoCompression, AvailableMemoryIsSomethingReal) {
  // The amount differs from machine to machine, so more than zero is all that can be expected.
  EXPECT_GT(AvailableMemoryBytes(), 0u);
}

}  // namespace
}  // namespace skarvel::frontend
