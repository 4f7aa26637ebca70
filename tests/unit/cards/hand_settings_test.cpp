/*
 * Tests the global settings for ranking hands: the category order, the lowest rank in the deck and
 * the hole-card rule. The order is held as 18 bytes, the category at each of nine positions and
 * then the position of each category, with a flag that tells whether it differs from the standard
 * order. Bad input makes a setter or reader return false and leaves the stored value alone, so
 * tests set a known value first and compare afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cards/hand_eval.h"
#include "cards/hand_settings.h"

namespace skarvel::cards {
namespace {

const std::vector<std::string> kIdentityNames = {"highcard", "pair",      "twopair", "trips",        "straight",
                                                 "flush",    "fullhouse", "quads",   "straightflush"};
// Exchanges positions 3 with 4 and 5 with 6. This order is its own inverse, so both halves of
// OrderBytes read the same.
const std::vector<std::string> kSwapped = {"highcard", "pair",  "twopair", "straight",     "trips",
                                           "fullhouse", "flush", "quads",   "straightflush"};

std::vector<std::uint8_t> OrderBytes() { return {hand_type_order.begin(), hand_type_order.end()}; }

class HandSettings : public ::testing::Test {
 protected:
  // The settings outlive a test, and ParseOrder expects the defaults at its start.
  // ReadHandTypeOrder without a source restores the standard order.
  void TearDown() override {
    ReadHandTypeOrder();
    SetLowRank(0);
    SetMustUseHoleCards(0);
  }
};

TEST_F(HandSettings, ParseOrder) {
  EXPECT_EQ(OrderBytes(), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(custom_hand_type_order);
  ASSERT_TRUE(ParseHandTypeOrder(kSwapped));
  EXPECT_TRUE(custom_hand_type_order);
  // order: category at each position; inverse: position of each category
  EXPECT_EQ(OrderBytes(), (std::vector<std::uint8_t>{0, 1, 2, 4, 3, 6, 5, 7, 8, 0, 1, 2, 4, 3, 6, 5, 7, 8}));
  // The flag follows the content and not the call: setting the standard order by name clears it.
  ASSERT_TRUE(ParseHandTypeOrder(kIdentityNames));
  EXPECT_FALSE(custom_hand_type_order);
}

// A rejected list leaves the previous order in force, whole.
TEST_F(HandSettings, RejectedOrdersChangeNothing) {
  // Starting from a custom order makes both a partial write and a fall back to the standard order
  // visible in the comparison.
  ASSERT_TRUE(ParseHandTypeOrder(kSwapped));
  const auto before = OrderBytes();
  // Names are case-sensitive, so Straightflush is refused. The list ending in royal also moves
  // pair to the front, so storing words before the last one is checked would show.
  std::vector<std::vector<std::string>> bad = {
      {"highcard", "pair", "twopair", "trips", "straight", "flush", "fullhouse", "quads", "quads"},  // repeat
      {"highcard", "pair", "twopair", "trips", "straight", "flush", "fullhouse", "quads", "Straightflush"},
      {"pair", "highcard", "twopair", "trips", "straight", "flush", "fullhouse", "quads", "royal"},
      {"highcard", "pair", "twopair", "trips", "straight", "flush", "fullhouse", "quads"},  // eight words
      {"highcard", "pair", "twopair", "trips", "straight", "flush", "fullhouse", "quads", "straightflush", "pair"},
  };
  for (const auto& words : bad) {
    EXPECT_FALSE(ParseHandTypeOrder(words));
    EXPECT_EQ(OrderBytes(), before);
    EXPECT_TRUE(custom_hand_type_order);
  }
  EXPECT_FALSE(SetHandTypeOrder({0, 1, 2, 3, 4, 5, 6, 7, 9}));
  EXPECT_FALSE(SetHandTypeOrder({0, 0, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(OrderBytes(), before);
}

TEST_F(HandSettings, OrderBytesRoundTrip) {
  ASSERT_TRUE(ParseHandTypeOrder(kSwapped));
  std::vector<std::uint8_t> file;
  WriteHandTypeOrder([&](const void* data, std::size_t size) {
    auto bytes = static_cast<const std::uint8_t*>(data);
    file.insert(file.end(), bytes, bytes + size);
  });
  // Only the first nine bytes are written; the inverse is rebuilt when they are read back.
  EXPECT_EQ(file, (std::vector<std::uint8_t>{0, 1, 2, 4, 3, 6, 5, 7, 8}));

  ReadHandTypeOrder();
  EXPECT_FALSE(custom_hand_type_order);
  EXPECT_EQ(OrderBytes()[3], 3);

  // Makes a source that owns a copy of the bytes. It fills each request from the start, so the
  // reader has to ask for all nine in one call; asking for more throws.
  auto from = [](const std::vector<std::uint8_t>& bytes) {
    return [bytes](void* data, std::size_t size) {
      if (size > bytes.size()) throw std::runtime_error("short file");
      std::memcpy(data, bytes.data(), size);
    };
  };
  ASSERT_TRUE(ReadHandTypeOrder(from(file)));
  EXPECT_TRUE(custom_hand_type_order);
  EXPECT_EQ(OrderBytes(), (std::vector<std::uint8_t>{0, 1, 2, 4, 3, 6, 5, 7, 8, 0, 1, 2, 4, 3, 6, 5, 7, 8}));
}

// File bytes are untrusted: anything but a permutation of 0..8 is refused and the
// order stays; errors of the source pass through.
TEST_F(HandSettings, ReadRejectsBadFileBytes) {
  ASSERT_TRUE(ParseHandTypeOrder(kSwapped));
  const auto before = OrderBytes();
  const std::vector<std::vector<std::uint8_t>> bad = {
      {0, 1, 2, 3, 4, 5, 6, 7, 9}, {255, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 7}, {8, 8, 8, 8, 8, 8, 8, 8, 8}};
  for (const auto& bytes : bad) {
    bool ok = ReadHandTypeOrder([&](void* data, std::size_t size) { std::memcpy(data, bytes.data(), size); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(OrderBytes(), before);
  }
  // The source throws before it delivers a byte, so the order must still be the old one
  // afterwards.
  EXPECT_THROW(
      { (void)ReadHandTypeOrder([](void*, std::size_t) { throw std::runtime_error("end of file"); }); },
      std::runtime_error);
  EXPECT_EQ(OrderBytes(), before);
}

TEST_F(HandSettings, LowCardAndHoleCardRule) {
  for (int bad : {-1, 5, 12}) EXPECT_FALSE(SetLowRank(bad));
  EXPECT_EQ(low_rank, 0);
  EXPECT_TRUE(SetLowRank(4));
  EXPECT_EQ(low_rank, 4);
  for (int bad : {-1, 3}) EXPECT_FALSE(SetMustUseHoleCards(bad));
  EXPECT_EQ(must_use_hole_cards, 0);
  EXPECT_TRUE(SetMustUseHoleCards(2));
  EXPECT_EQ(must_use_hole_cards, 2);
}

}  // namespace
}  // namespace skarvel::cards
