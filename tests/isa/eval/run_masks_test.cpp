// The run masks of a whole river list in one call, against the run-by-run fills,
// with this program's vector width.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "eval/run_masks.h"

namespace skarvel::eval {
namespace {

cards::ShortRunRecord ShortRun(int number, int start, int length) {
  return {number, std::int16_t(start), std::int16_t(length), cards::ShortRunByteMask(length)};
}

TEST(RunMasks, BothKindsAtOnceMatchTheRunByRunMasks) {
  // Runs of every short length and a few long ones, laid end to end so that runs cross
  // the 64-bit words of the bit set; hand counts that are not whole vectors.
  std::mt19937 random(11);
  for (const int hands : {1, 7, 17, 63, 64, 65, 250, 1081}) {
    std::vector<cards::ShortRunRecord> shorts;
    std::vector<cards::LongRunRecord> longs;
    int run = 0;
    for (int start = 0; start < hands; ++run) {
      int length = 1 + int(random() % 40);
      if (length > hands - start) length = hands - start;
      if (length <= 16)
        shorts.push_back(ShortRun(run, start, length));
      else
        longs.push_back({run, start, length});
      start += length;
    }
    for (const double density : {0.0, 0.05, 0.5, 1.0}) {
      std::vector<float> reach(hands, 0.0f);
      for (float& r : reach) {
        if (std::uniform_real_distribution<double>(0, 1)(random) >= density) continue;
        const int kind = int(random() % 4);
        r = kind == 0 ? -0.0f : kind == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.25f * float(kind);
      }
      std::vector<std::uint16_t> expected(run, 0xAAAA), got(run, 0x5555);
      SetSmallRunMasks(shorts.data(), int(shorts.size()), reach.data(), expected.data());
      SetLargeRunMasks(longs.data(), int(longs.size()), reach.data(), expected.data());
      SetRunMasks(shorts.data(), int(shorts.size()), longs.data(), int(longs.size()), reach.data(), hands,
                  got.data());
      EXPECT_EQ(got, expected) << hands << " hands, density " << density;
    }
  }
}

}  // namespace
}  // namespace skarvel::eval
