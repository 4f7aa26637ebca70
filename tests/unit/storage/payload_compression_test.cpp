/*
 * Checks that payloads survive compression into a zstd frame and back, and that DecompressBytes
 * answers bad input with PayloadError. Its second argument is the largest size the caller accepts,
 * held against the content size recorded in the frame. Random data comes from fixed seeds, so a
 * failure can be repeated.
 */
#include "storage/io/payload_compression.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>

namespace skarvel::storage {
namespace {

using Bytes = std::vector<uint8_t>;

// Values run from 0 to alphabet - 1, so alphabet must be 1 to 256. A small one gives data that
// compresses well, 256 data that hardly compresses.
Bytes RandomBytes(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

TEST(PayloadCompressionTest, RoundTripsAlsoAfterALargerPayload) {
  const Bytes empty_frame = CompressBytes({});
  EXPECT_FALSE(empty_frame.empty());
  EXPECT_TRUE(DecompressBytes(empty_frame, 0).empty());
  // The largest payload goes first, so anything kept from it between calls would show up in the
  // smaller ones.
  for (const Bytes& input : {RandomBytes(3000000, 1, 7), RandomBytes(10, 2, 256), Bytes(70000, 0),
                             RandomBytes(100000, 3, 256)}) {
    const Bytes frame = CompressBytes(input);
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), input.size());
    EXPECT_EQ(DecompressBytes(frame, input.size()), input);
  }
}

// A damaged frame, one without its content size, one beyond what the receiver
// takes, and bytes after the frame are refused, never used as sizes.
TEST(PayloadCompressionTest, RefusesWhatItCannotTrust) {
  const Bytes input = RandomBytes(5000, 4, 5);
  const Bytes frame = CompressBytes(input);
  // One byte under the real size is refused, while the exact size passes in the round trip: the
  // limit is inclusive.
  EXPECT_THROW(DecompressBytes(frame, input.size() - 1), PayloadError);
  EXPECT_THROW(DecompressBytes({}, 100), PayloadError);
  EXPECT_THROW(DecompressBytes(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 100), PayloadError);

  Bytes truncated(frame.begin(), frame.begin() + frame.size() / 2);
  EXPECT_THROW(DecompressBytes(truncated, input.size()), PayloadError);
  Bytes trailing = frame;
  trailing.insert(trailing.end(), frame.begin(), frame.end());
  // The limit has room for both frames, so the refusal is due to the second frame and not to size.
  EXPECT_THROW(DecompressBytes(trailing, 2 * input.size()), PayloadError);
  Bytes flipped = frame;
  flipped[flipped.size() / 2] ^= 0x5a;
  try {
    const Bytes out = DecompressBytes(flipped, input.size());
    EXPECT_EQ(out.size(), input.size());  // a flip zstd cannot see still gives the announced size
  } catch (const PayloadError&) {
  }

  // A frame that does not record its content size.
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  Bytes unknown(ZSTD_compressBound(input.size()));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer out{unknown.data(), unknown.size(), 0};
  // A return of 0 means the frame is complete; one call is enough because the output has the size
  // of ZSTD_compressBound.
  ASSERT_EQ(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(context);
  // Without the cut to the bytes written, leftover zeros would follow the frame and could cause
  // the refusal instead.
  unknown.resize(out.pos);
  ASSERT_EQ(ZSTD_getFrameContentSize(unknown.data(), unknown.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_THROW(DecompressBytes(unknown, 1 << 20), PayloadError);
}

TEST(PayloadCompressionTest, FuzzedFramesNeverCrash) {
  std::mt19937 random(5);
  const Bytes frame = CompressBytes(RandomBytes(20000, 6, 3));
  for (int round = 0; round < 500; ++round) {
    Bytes damaged = frame;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    // About a quarter of the rounds also cut the frame, possibly down to nothing.
    if (random() % 4 == 0) damaged.resize(random() % damaged.size());
    try {
      // The limit of 65536 lies above the real 20000 bytes, so frames with harmless damage can
      // still decode. An exception other than PayloadError escapes the catch and fails the test.
      const Bytes out = DecompressBytes(damaged, 1 << 16);
      EXPECT_LE(out.size(), 1u << 16);
    } catch (const PayloadError&) {
    }
  }
}

}  // namespace
}  // namespace skarvel::storage
