#include "storage/short_node_scale.h"

#include <gtest/gtest.h>

#include <vector>

namespace skarvel::storage {
namespace {

// A 2-action node of 5 hands, rows padded to 8 values; padding values must never change.
struct Node {
  explicit Node(uint16_t largest) : values(16, 7777) {
    for (int a = 0; a < 2; ++a)
      for (int k = 0; k < 5; ++k) values[a * 8 + k] = static_cast<uint16_t>(k == 2 && a == 1 ? largest : largest / 4);
  }
  ShortNodeRows Rows() { return {values.data(), 2, 5, 8}; }
  std::vector<uint16_t> values;
};

TEST(ShortNodeScale, RescalingByLargestValue) {
  struct Case {
    uint16_t largest;
    float scale_before;
    double precision;
    uint16_t largest_after;
    float scale_after;
  };
  const Case cases[] = {
      {100, 1.0f, 0.0, 800, 8.0f},     // 2^ceil(log2(10.24)) = 16, capped at 8
      {300, 1.0f, 0.0, 1200, 4.0f},
      {600, 1.0f, 0.0, 1200, 2.0f},
      {512, 1.0f, 0.0, 1024, 2.0f},    // exact power of two: log2 = 1
      {1024, 1.0f, 0.0, 1024, 1.0f},   // target not above the value: not scaled up
      {2000, 1.0f, 1.0, 4000, 2.0f},   // target 2048 with precision 1
      {100, 32.0f, 0.0, 800, 256.0f},  // scale 32 may still grow
      {100, 64.0f, 0.0, 100, 64.0f},   // scale 64 may not
      {60000, 1.0f, 0.0, 60000, 1.0f},
      {60001, 1.0f, 0.0, 30000, 0.5f},
      {65535, 4.0f, 0.0, 32767, 2.0f},
      {0, 1.0f, 0.0, 0, 1.0f},
  };
  for (const auto& c : cases) {
    Node node(c.largest);
    float scale = c.scale_before;
    RescaleNode(node.Rows(), c.precision, scale);
    EXPECT_EQ(node.values[8 + 2], c.largest_after) << c.largest;
    EXPECT_EQ(scale, c.scale_after) << c.largest;
    // The other values moved by the same factor; the padding did not move.
    const float factor = c.scale_after / c.scale_before;
    EXPECT_EQ(node.values[0], static_cast<uint16_t>((c.largest / 4) * factor)) << c.largest;
    for (int a = 0; a < 2; ++a)
      for (int k = 5; k < 8; ++k) EXPECT_EQ(node.values[a * 8 + k], 7777);
  }
}

TEST(ShortNodeScale, MaxAndScaleOfANodeWithoutRows) {
  std::vector<uint16_t> none;
  float scale = 1.0f;
  EXPECT_EQ(MaxNodeValue({none.data(), 0, 5, 8}), 0u);
  RescaleNode({none.data(), 0, 5, 8}, 0.0, scale);
  EXPECT_EQ(scale, 1.0f);
}

TEST(ShortNodeScale, OtherFactorsTruncate) {
  std::vector<uint16_t> row = {3, 5, 65535};
  float scale = 2.0f;
  ScaleNodeValues({row.data(), 1, 3, 4}, 0.5f, scale);
  EXPECT_EQ(row, std::vector<uint16_t>({1, 2, 32767}));
  EXPECT_EQ(scale, 1.0f);
}

}  // namespace
}  // namespace skarvel::storage
