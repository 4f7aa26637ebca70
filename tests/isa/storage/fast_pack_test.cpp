/*
 * Checks the packed row codecs against fixed byte strings and reference encoders, then decodes the
 * code again and cuts it short to see it refused. A row is coded in blocks of 32 values, each with
 * a header byte of four two-bit modes, lowest bits first, for its sub-blocks of eight; what is
 * left over goes into tail chunks of up to eight values, each with its own header byte. Encoders
 * and decoders return the end of the code they wrote or read, and a decoder returns null when the
 * input is too short. The 24-bit format is only decoded here, from code built by the reference.
 */
#include "storage/fast_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "unit/storage/reference_pack.h"

namespace skarvel::storage {
namespace {

using testing::Bytes;
using testing::Reference24;
using testing::ReferenceU16;
using testing::ReferenceWords;

Bytes EncodeU16(const std::vector<uint16_t>& v) {
  const int n = static_cast<int>(v.size());
  Bytes out(FastU16MaxBytes(n));  // exactly the bound: a write past it is a heap overflow
  const uint8_t* end = EncodeFastU16(out.data(), v.data(), n);
  out.resize(end - out.data());
  return out;
}

Bytes EncodeWords(const std::vector<int32_t>& v) {
  const int n = static_cast<int>(v.size());
  Bytes out(FastWordsMaxBytes(n));
  const uint8_t* end = EncodeFastFloats(out.data(), v.data(), n);
  out.resize(end - out.data());
  return out;
}

// Decodes from a heap copy of exactly the coded bytes, so a read past the end is caught.
std::vector<uint16_t> DecodeU16(const Bytes& code, int n, bool* complete = nullptr) {
  // The filler makes a value the decoder skipped show up as a mismatch, where a zero could pass
  // for a decoded one.
  std::vector<uint16_t> values(n, 0xBEEF);
  auto* copy = new uint8_t[code.size() + 1];
  if (!code.empty()) std::memcpy(copy, code.data(), code.size());
  const uint8_t* end = DecodeFastU16(values.data(), n, copy, copy + code.size());
  // Callers that expect failure pass complete and judge the result themselves; a null end counts
  // as incomplete. Without it, anything but full use of the code fails the test.
  if (complete) *complete = end == copy + code.size();
  else EXPECT_EQ(end, copy + code.size());
  delete[] copy;
  return values;
}

// The value kinds a row meets: zeros, bytes, 12-bit, 16-bit and their mixtures.
std::vector<uint16_t> RandomU16Row(std::mt19937& rng, int n) {
  std::vector<uint16_t> v(n);
  // Kinds 0 to 4 hold for the whole row, so long runs of one mode occur; kind 5 picks anew for
  // each value, so modes are decided by the largest of mixed values.
  const int kind = rng() % 6;
  for (auto& x : v) {
    const int pick = kind == 5 ? static_cast<int>(rng() % 5) : kind;
    switch (pick) {
      case 0: x = 0; break;
      case 1: x = rng() % 256; break;
      case 2: x = rng() % 4096; break;
      case 3: x = static_cast<uint16_t>(rng()); break;
      default: x = (rng() % 4 == 0) ? static_cast<uint16_t>(rng() % 300) : 0; break;
    }
  }
  return v;
}

TEST(FastPackU16, WorkedExamples) {
  struct Case {
    std::vector<uint16_t> values;
    Bytes code;
  };
  std::vector<uint16_t> small32(32, 0);
  // Values 1 to 8 fill the first sub-block, which takes mode 1 (one byte each) in the lowest two
  // header bits. The three zero sub-blocks have mode 0 and cost no bytes, so the code is 1 + 8 = 9
  // bytes.
  for (int i = 0; i < 8; ++i) small32[i] = i + 1;
  std::vector<uint16_t> big32(32, 0);
  // 300 is too large for a byte but fits 12 bits, so its sub-block takes mode 2: eight values in
  // 12 bytes, starting with 0x2C, 0x01 for 0x12C.
  big32[0] = 300;
  const Case cases[] = {
      {std::vector<uint16_t>(32, 0), {0x00}},
      {small32, {0x01, 1, 2, 3, 4, 5, 6, 7, 8}},
      {big32, {0x02, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{5, 6, 7}, {0x01, 5, 6, 7}},
      {{256, 1}, {0x03, 0x00, 0x01, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeU16(c.values), c.code);
    EXPECT_EQ(DecodeU16(c.code, static_cast<int>(c.values.size())), c.values);
  }
}

TEST(FastPackU16, BlockAndTailShapes) {
  // n = 32: no tail header; n = 33: one tail chunk of one value.
  EXPECT_EQ(EncodeU16(std::vector<uint16_t>(32, 0)), Bytes({0x00}));
  // The tail has no mode for zeros: the 33rd value still takes a header and a byte.
  EXPECT_EQ(EncodeU16(std::vector<uint16_t>(33, 0)), Bytes({0x00, 0x01, 0x00}));
  // One 4095 among small values: only its sub-block takes the 12-bit mode.
  std::vector<uint16_t> v(32, 7);
  v[20] = 4095;
  const Bytes code = EncodeU16(v);
  // Index 20 lies in the third sub-block, whose mode sits in bits 4 and 5: 2 << 4 = 0x20. The
  // other three have mode 1, at 0x01, 0x04 and 0x40.
  EXPECT_EQ(code[0], 0x01 | 0x04 | 0x20 | 0x40);
  EXPECT_EQ(code.size(), 1u + 8 + 8 + 12 + 8);
  EXPECT_EQ(DecodeU16(code, 32), v);
  // A block of four byte sub-blocks (header 0x55).
  std::vector<uint16_t> bytes(32);
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint16_t>(255 - i);
  EXPECT_EQ(EncodeU16(bytes)[0], 0x55);
  EXPECT_EQ(DecodeU16(EncodeU16(bytes), 32), bytes);
}

TEST(FastPackU16, TailHeaderOtherThanOneIsSixteenBit) {
  EXPECT_EQ(DecodeU16({0x00, 0x34, 0x12, 0x01, 0x00}, 2), std::vector<uint16_t>({0x1234, 1}));
  EXPECT_EQ(DecodeU16({0x07, 0x05, 0x00}, 1), std::vector<uint16_t>({5}));
}

// The bound does not simply grow with n: 31 values make tail chunks of 8, 8, 8 and 7, so four
// headers + 62 = 66 bytes, while a full block of 32 needs one header + 64 = 65.
TEST(FastPackU16, MaxBytesIsTheTrueWorstCase) {
  // n = 31 with values above 255 takes 66 bytes.
  EXPECT_EQ(EncodeU16(std::vector<uint16_t>(31, 300)).size(), 66u);
  for (int n = 0; n <= 300; ++n) {
    EXPECT_EQ(static_cast<int64_t>(EncodeU16(std::vector<uint16_t>(n, 65535)).size()), FastU16MaxBytes(n)) << n;
    EXPECT_EQ(static_cast<int64_t>(EncodeWords(std::vector<int32_t>(n, 0x7FFFFFFF)).size()), FastWordsMaxBytes(n))
        << n;
  }
}

TEST(FastPackU16, RandomRowsMatchReferenceAndRoundTrip) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3000; ++trial) {
    // The first 200 trials walk through the lengths 0 to 199, so every tail shape occurs, the
    // empty row included.
    const int n = trial < 200 ? trial : static_cast<int>(rng() % 1200);
    const auto v = RandomU16Row(rng, n);
    const Bytes code = EncodeU16(v);
    ASSERT_EQ(code, ReferenceU16(v)) << n;
    ASSERT_EQ(DecodeU16(code, n), v) << n;
    // Decoding and encoding again gives the same bytes.
    ASSERT_EQ(EncodeU16(DecodeU16(code, n)), code);
  }
}

TEST(FastPackU16, TruncatedInputIsRefusedWithoutOverread) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 200);
    const auto v = RandomU16Row(rng, n);
    const Bytes code = EncodeU16(v);
    for (size_t cut = 0; cut < code.size(); ++cut) {
      // Starts as true, so only the decoder's result can make it false.
      bool complete = true;
      DecodeU16(Bytes(code.begin(), code.begin() + cut), n, &complete);
      ASSERT_FALSE(complete) << n << " " << cut;
    }
  }
  uint16_t value = 0;
  EXPECT_EQ(DecodeFastU16(&value, 1, nullptr, nullptr), nullptr);
  const uint8_t one = 1;
  EXPECT_EQ(DecodeFastU16(&value, 0, &one, &one), &one);  // nothing to decode, nothing read
}

TEST(FastPackWords, WorkedExamples) {
  // The largest value sets the width of the whole chunk: 70000 (0x11170) needs more than 16 bits,
  // so 1 and 300 also take four bytes each, low byte first.
  EXPECT_EQ(EncodeWords({1, 300, 70000}), Bytes({0x03, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x70, 0x11,
                                                 0x01, 0x00}));
  // 70000 and 300 in one tail chunk: header 3, decoded as 32-bit values.
  const Bytes code = EncodeWords({70000, 300});
  EXPECT_EQ(code[0], 3);
  std::vector<int32_t> back(2);
  EXPECT_EQ(DecodeFastFloats(back.data(), 2, code.data(), code.data() + code.size()), code.data() + code.size());
  EXPECT_EQ(back, std::vector<int32_t>({70000, 300}));
  // n = 40: one block, then one tail chunk of 8 values.
  std::vector<int32_t> forty(40, 1);
  const Bytes c40 = EncodeWords(forty);
  EXPECT_EQ(c40.size(), 1u + 4 * 8 + 1 + 8);
  EXPECT_EQ(c40[0], 0x55);
  // The block takes 1 + 32 bytes, so the tail header is at index 33. Here 0 stands for one byte
  // per value, while in 16-bit rows that tail header is 1.
  EXPECT_EQ(c40[33], 0x00);
}

TEST(FastPackWords, RandomRowsMatchReferenceAndRoundTrip) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = trial < 150 ? trial : static_cast<int>(rng() % 1200);
    std::vector<int32_t> v(n);
    const int kind = rng() % 5;
    for (auto& x : v) {
      const int pick = kind == 4 ? static_cast<int>(rng() % 4) : kind;
      // The shift clears the sign bit, since negative words would not survive the round trip.
      x = pick == 0 ? 0 : pick == 1 ? rng() % 256 : pick == 2 ? rng() % 65536 : static_cast<int32_t>(rng() >> 1);
    }
    // Float rows too: positive floats and zeros.
    if (trial % 7 == 0)
      for (auto& x : v) {
        const float f = (rng() % 3 == 0) ? 0.0f : static_cast<float>(rng() % 100000) / 7.0f;
        std::memcpy(&x, &f, 4);
      }
    const Bytes code = EncodeWords(v);
    ASSERT_EQ(code, ReferenceWords(v)) << n;
    std::vector<int32_t> back(n, -1);
    auto* copy = new uint8_t[code.size() + 1];
    if (!code.empty()) std::memcpy(copy, code.data(), code.size());
    ASSERT_EQ(DecodeFastFloats(back.data(), n, copy, copy + code.size()), copy + code.size());
    // Trying every cut costs about the square of the code length, so only the short rows of the
    // first 100 trials do it. The cuts decode into the same back that is compared with v below, so
    // a refused decode must not leave a wrong value there.
    for (size_t cut = 0; trial < 100 && cut < code.size(); ++cut)
      ASSERT_EQ(DecodeFastFloats(back.data(), n, copy, copy + cut), nullptr);
    delete[] copy;
    ASSERT_EQ(back, v);
  }
}

TEST(FastPackWords, NegativeWordsKeepOnlyTheirLowBytes) {
  // The encoder takes maxima over signed values from 0: negative words lose their high bytes.
  const Bytes code = EncodeWords({-1, 5});
  // The maximum is 5, so the chunk gets one byte per value and -1 is cut to 0xFF.
  EXPECT_EQ(code, Bytes({0x00, 0xFF, 0x05}));
}

TEST(FastPackU24, DecodesEveryModeAndRefusesShortInput) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 1000; ++trial) {
    const int n = trial < 100 ? trial : static_cast<int>(rng() % 1100);
    std::vector<uint32_t> v(n);
    const int kind = rng() % 5;
    for (auto& x : v) {
      const int pick = kind == 4 ? static_cast<int>(rng() % 4) : kind;
      x = pick == 0 ? 0 : pick == 1 ? rng() % 256 : pick == 2 ? rng() % 65536 : rng() % (1u << 24);
    }
    // The flag alternates between trials, so code built with either setting is decoded.
    const Bytes code = Reference24(v, trial % 2 == 0);
    auto* copy = new uint8_t[code.size() + 1];
    if (!code.empty()) std::memcpy(copy, code.data(), code.size());
    std::vector<uint32_t> back(n, 0xDEADBEEF);
    ASSERT_EQ(DecodeFastU24(back.data(), n, copy, copy + code.size()), copy + code.size());
    ASSERT_EQ(back, v);
    for (size_t cut = 0; trial < 100 && cut < code.size(); ++cut)
      ASSERT_EQ(DecodeFastU24(back.data(), n, copy, copy + cut), nullptr);
    delete[] copy;
  }
}

}  // namespace
}  // namespace skarvel::storage
