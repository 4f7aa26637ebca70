// Lane interleaving, the six-hand tie-run step and the fixture timing.
#include "eval/lane_utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace skarvel::eval {
namespace {

TEST(LaneUtilities, InterleaveAndTieRunStep) {
  std::vector<std::vector<float>> lanes(16, std::vector<float>(5));
  std::vector<float*> pointers;
  for (int k = 0; k < 16; ++k) {
    // The value tells where it came from: lane 3, position 4 holds 304, so a misplaced element is
    // recognised at once.
    for (int i = 0; i < 5; ++i) lanes[k][i] = float(100 * k + i);
    pointers.push_back(lanes[k].data());
  }
  // Room for 16 lanes of 5 values plus one more, all set to -1 so that writes past the expected
  // end can be seen.
  std::vector<float> out(16 * 5 + 1, -1.0f);
  InterleaveLanes4(out.data(), pointers.data(), 5);
  // Position i of lane k lands at 4 * i + k, so the last position, 4, starts at 16. Five is not a
  // multiple of four, so this is the part after the full block.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[16 + k], float(100 * k + 4));
  EXPECT_EQ(out[20], -1.0f);  // 20 floats written
  InterleaveLanes8(out.data(), pointers.data(), 5);
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(out[8 * i + k], float(100 * k + i));
#if SKARVEL_AVX512
  InterleaveLanes16(out.data(), pointers.data(), 5);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[16 * 4 + k], float(100 * k + 4));
#endif
  InterleaveLanes1(out.data(), pointers.data(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], float(i));

  float table[52] = {};
  const float values[6] = {1, 2, 3, 4, 5, 6};
  std::uint8_t card_bytes[12];
  // The twelve offsets are 4, 12, 20 up to 92, which are the odd cards 1 to 23. No card occurs
  // twice, so the six hands do not influence each other.
  for (int i = 0; i < 12; ++i) card_bytes[i] = std::uint8_t(4 * (2 * i + 1));
  float tie[6];
  TieRunStep6(tie, values, card_bytes, table, 0.0f);
  // With an empty table and a base of 0, hand 1 with value 2 must give -4.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(tie[k], -2 * values[k]);
  EXPECT_EQ(table[1], 2.0f);  // both additions
}

TEST(LaneUtilities, TimingAFixtureLeavesItsSamplesAsTheyWere) {
  auto& fixtures = BenchmarkFixtures();
  auto fixture = std::make_unique<BenchmarkFixture>();
  std::mt19937 rng(54);
  for (int h = 0; h < 40; ++h) {
    // The cards wrap around after 52: hand 26 uses cards 0 and 1 again.
    fixture->card_offsets.push_back(std::uint8_t(4 * ((2 * h) % 52)));
    fixture->card_offsets.push_back(std::uint8_t(4 * ((2 * h + 1) % 52)));
  }
  // The lengths 3, 1, 20 and 16 add up to the 40 hands of the fixture.
  fixture->run_lengths = {3, 1, 20, 16};
  for (int s = 0; s < 3; ++s) {
    std::vector<float> sample(40);
    for (float& x : sample) x = std::uniform_real_distribution<float>(0, 1)(rng);
    fixture->reach_samples.push_back(sample);
  }
  // A copy, not a reference, because it has to show whether timing changed the samples.
  const auto samples = fixture->reach_samples;
  const std::uint64_t calls = benchmark_calls.load();
  const std::uint64_t lane_hands = benchmark_lane_hands[0].load();
  fixture->TimeShowdownKernel();
  EXPECT_EQ(fixture->reach_samples, samples);
  EXPECT_EQ(benchmark_calls.load() - calls, 3u);
  EXPECT_EQ(benchmark_lane_hands[0].load() - lane_hands, 3u * 8 * 40);
  // The move leaves `fixture` null. The registry is shared, so the size check needs it to be empty
  // beforehand, and the clear below leaves it empty for others.
  fixtures["synthetic"] = std::move(fixture);
  EXPECT_EQ(fixtures.size(), 1u);
  fixtures.clear();
}

}  // namespace
}  // namespace skarvel::eval
