// The strategy sections' pieces that stand alone: saved strategies become regrets whose
// regret matching gives them back, and the coded sections' decompressors refuse what they
// cannot decode.
#include "engine/tree_file/tree_strategies.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "storage/fast_pack.h"
#include "storage/io/io_exception.h"
#include "storage/io/save_decompressor.h"
#include "storage/storage_unit.h"

namespace skarvel::engine {
namespace {

// Hands out the blocks it was given, in order.
class ListedBlocks final : public storage::SaveDecompressor {
 public:
  explicit ListedBlocks(std::deque<std::vector<uint16_t>> blocks) : blocks_(std::move(blocks)) {}
  // Strategies are expected as 16-bit blocks, so a 32-bit read fails the test.
  void ReadBlock32(int32_t*, const int32_t*, int32_t) override { FAIL(); }
  void ReadBlock16(uint16_t* out, const uint16_t*, int32_t count) override {
    // An empty list means that one block too many was asked for. The assertion leaves only this
    // method: the caller goes on with its output unfilled, and the failure stays recorded.
    ASSERT_FALSE(blocks_.empty());
    ASSERT_EQ(static_cast<int32_t>(blocks_.front().size()), count);
    std::copy(blocks_.front().begin(), blocks_.front().end(), out);
    blocks_.pop_front();
  }
  size_t left() const { return blocks_.size(); }

 private:
  std::deque<std::vector<uint16_t>> blocks_;
};

std::vector<float> Row(const storage::StorageUnit& unit, int a, int n) {
  return std::vector<float>(unit.Row(a), unit.Row(a) + n);
}

TEST(LoadSavedNodeStrategy, TheLastActionTakesWhatIsLeftOfAThousand) {
  GameNode node;
  node.children = {1, 2, 3};
  auto unit = std::make_unique<storage::StorageUnit>(3, 3);
  ASSERT_TRUE(unit->Allocate(0));
  // The reference is taken before the pointer moves into the node; the storage itself stays where
  // it is, so the reference remains valid.
  storage::StorageUnit& storage = *unit;
  node.regret_storage = std::move(unit);
  // Two blocks serve three actions, and the third gets what they leave of 1000: 1000 - 200 - 300 =
  // 500 for the first hand, 1000 - 700 - 600 = -300, held at 0, for the second, and 1000 - 0 -
  // 1000 = 0 for the third.
  ListedBlocks blocks({{200, 700, 0}, {300, 600, 1000}});
  LoadSavedNodeStrategy(node, blocks, -1);
  EXPECT_EQ(blocks.left(), 0u);
  EXPECT_EQ(Row(storage, 0, 3), (std::vector<float>{200, 700, 0}));
  EXPECT_EQ(Row(storage, 1, 3), (std::vector<float>{300, 600, 1000}));
  EXPECT_EQ(Row(storage, 2, 3), (std::vector<float>{500, 0, 0}));

  // One action: 1000 for every hand, nothing read; no storage: nothing read.
  GameNode single;
  single.children = {1};
  single.regret_storage = std::make_unique<storage::StorageUnit>(1, 2);
  ASSERT_TRUE(single.regret_storage->Allocate(0));
  // With no blocks listed, a single 16-bit read would fail the test, so both calls below are shown
  // to read nothing.
  ListedBlocks none({});
  LoadSavedNodeStrategy(single, none, -1);
  EXPECT_EQ(Row(static_cast<storage::StorageUnit&>(*single.regret_storage), 0, 2), (std::vector<float>{1000, 1000}));
  GameNode terminal;
  LoadSavedNodeStrategy(terminal, none, -1);
}

TEST(SaveDecompressors, FastBlocksAreCheckedAndCountsBelowOneReadNothing) {
  const int32_t codes[3] = {3, 4, 70000};
  uint8_t code[64];
  const uint8_t* end = storage::EncodeFastFloats(code, codes, 3);
  // A fast block is stored as a 16-bit code length followed by that many bytes of code.
  const int16_t length = static_cast<int16_t>(end - code);
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 2);
  bytes.insert(bytes.end(), code, code + length);
  {
    storage::MemoryReader reader(bytes);
    storage::FastSaveDecompressor fast(reader);
    int32_t out[3];
    fast.ReadBlock32(out, nullptr, 0);
    fast.ReadBlock32(out, nullptr, -5);
    // Neither call may take even the length, or the next read would start in the wrong place.
    EXPECT_EQ(reader.Offset(), 0u);
    fast.ReadBlock32(out, nullptr, 3);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], 70000);
  }
  {
    storage::MemoryReader reader(bytes);
    storage::FastSaveDecompressor fast(reader);
    int32_t out[2];
    EXPECT_THROW(fast.ReadBlock32(out, nullptr, 2), storage::IOException) << "code longer than two values";
  }
  {
    storage::MemoryReader reader(bytes);
    storage::FastSaveDecompressor fast(reader);
    // The buffer has room for 1400 values, so the refusal has to come from the limit and not from
    // the caller's space.
    std::vector<int32_t> out(1400);
    EXPECT_THROW(fast.ReadBlock32(out.data(), nullptr, 1400), storage::IOException) << "more than 1326 values";
  }
}

TEST(SaveDecompressors, SlowChannelsAreBoundedByTheData) {
  std::vector<uint8_t> bytes;
  auto put64 = [&](uint64_t v) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8); };
  // Each channel is a 64-bit size and then its bytes. The first holds one byte, the codec's id,
  // and the others are empty, so construction succeeds and the error comes only when values are
  // asked for.
  put64(1);
  bytes.push_back(storage::kFseCodecId);
  for (int k = 1; k < storage::kChannelCount; ++k) put64(0);
  {
    storage::MemoryReader reader(bytes);
    storage::SlowSaveDecompressor slow(reader);
    uint16_t out[4];
    EXPECT_THROW(slow.ReadBlock16(out, nullptr, 4), storage::IOException) << "channels end before the block";
  }
  bytes[8 + 1 + 8] = 0xFF;  // channel 1 claims far more than follows
  bytes[8 + 1 + 8 + 7] = 0x7F;
  storage::MemoryReader reader(bytes);
  // Here the constructor itself refuses the data, before any block is asked for.
  EXPECT_THROW(storage::SlowSaveDecompressor{reader}, storage::IOException);
}

}  // namespace
}  // namespace skarvel::engine
