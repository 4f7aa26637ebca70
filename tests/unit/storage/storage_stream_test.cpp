// The two storage streams: passes, stored forms, limits and damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "storage/compressed_storage_stream.h"
#include "storage/fast_pack.h"
#include "storage/fast_storage_stream.h"
#include "storage/growable_buffer.h"
#include "storage/io/io_exception.h"

namespace skarvel::storage {
namespace {

using Bytes = std::vector<uint8_t>;
using U16s = std::vector<uint16_t>;

// Level 1 gives the fast stream and any other level the compressed one. The limit caps the bytes a
// stream may reserve and is 16 MiB unless a test wants less.
std::unique_ptr<StorageStreamInterface> MakeStream(int level, int64_t limit = 1 << 24) {
  if (level == 1) return std::make_unique<FastStorageStream>(limit);
  return std::make_unique<CompressedStorageStream>(limit);
}

// Blocks as a river subtree writes them: rows of varying length, each against the previous when
// that one is at least as long.
std::vector<U16s> SolverLikeRows(std::mt19937& rng, int count) {
  std::vector<U16s> rows;
  for (int k = 0; k < count; ++k) {
    // Every fifth row has the full 1326 values and the others 20 to 919. A full row after a
    // shorter one gets no reference, while the row after a full one always does, so both kinds of
    // block occur.
    U16s row(k % 5 == 0 ? 1326 : 20 + rng() % 900);
    // About a third of the values are zero, half are below 200 and a sixth span 16 bits, which
    // mixes one-byte and two-byte codes in a row.
    for (auto& v : row) v = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng() % 4 == 0 ? rng() : rng() % 200);
    rows.push_back(row);
  }
  return rows;
}

// Writer and reader must choose the same reference for a block, since a block coded against one
// row cannot be decoded against another. The choice rests on lengths alone, which both sides know
// beforehand.
const uint16_t* ReferenceOf(const std::vector<U16s>& rows, size_t k) {
  return k > 0 && rows[k].size() <= rows[k - 1].size() ? rows[k - 1].data() : nullptr;
}

// One complete write pass. A block reports its raw size, two bytes per value, whatever its coded
// size. A failed ASSERT leaves this helper but not the test that called it.
void WriteRows(StorageStreamInterface& stream, const std::vector<U16s>& rows) {
  stream.BeginWrite();
  for (size_t k = 0; k < rows.size(); ++k)
    ASSERT_EQ(stream.WriteBlock16(rows[k].data(), ReferenceOf(rows, k), static_cast<int32_t>(rows[k].size())),
              2 * int64_t(rows[k].size()));
  ASSERT_TRUE(stream.EndWrite());
}

// Reads the first `count` rows (all by default) and compares them.
void ExpectRows(StorageStreamInterface& stream, const std::vector<U16s>& rows, size_t count = SIZE_MAX) {
  stream.BeginRead();
  std::vector<U16s> read;
  for (size_t k = 0; k < rows.size() && k < count; ++k) {
    read.emplace_back(rows[k].size());
    // The reference is the row just decoded, not the original, as in real use, so an error in one
    // row also carries into the rows built on it.
    const uint16_t* reference = k > 0 && rows[k].size() <= rows[k - 1].size() ? read[k - 1].data() : nullptr;
    ASSERT_GE(stream.ReadBlock16(read[k].data(), reference, static_cast<int32_t>(rows[k].size())), 0) << k;
    ASSERT_EQ(read[k], rows[k]) << k;
  }
  // A pass that stops early must still end without an error: leaving blocks unread is allowed.
  EXPECT_GE(stream.EndRead(), 0);
}

class StreamTest : public ::testing::TestWithParam<int> {};

TEST_P(StreamTest, PassesRoundTripAndRepeat) {
  std::mt19937 rng(GetParam());
  const std::vector<U16s> rows = SolverLikeRows(rng, 60);
  auto stream = MakeStream(GetParam());
  EXPECT_FALSE(stream->HasData());
  WriteRows(*stream, rows);
  EXPECT_TRUE(stream->HasData());
  // A partial read pass must not shorten the channels the next pass reads.
  ExpectRows(*stream, rows, 7);
  ExpectRows(*stream, rows);
  ExpectRows(*stream, rows);
  EXPECT_GT(stream->CodedBytes(), 0);
  // The raw rows take about 76,900 bytes (12 of 1326 values and 48 of about 470), so 72,000
  // demands some real saving.
  EXPECT_LT(stream->CodedBytes(), 2 * 60 * 600);
  EXPECT_GE(stream->AllocatedBytes(), stream->CodedBytes());

  // A second write pass replaces the first.
  const std::vector<U16s> others = SolverLikeRows(rng, 10);
  WriteRows(*stream, others);
  ExpectRows(*stream, others);
}

TEST_P(StreamTest, SavedStreamsLoadAndRead) {
  std::mt19937 rng(40 + GetParam());
  const std::vector<U16s> rows = SolverLikeRows(rng, 30);
  auto stream = MakeStream(GetParam());
  WriteRows(*stream, rows);
  // The saved form must hold the whole write pass, not just the part up to the current read
  // position.
  ExpectRows(*stream, rows, 3);  // Save after a partial read pass
  MemoryWriter writer;
  stream->Save(writer);
  // The limit of 0 leaves no room for writing, yet Load must succeed, so it cannot depend on the
  // limit given to the constructor.
  auto loaded = MakeStream(GetParam(), 0);
  MemoryReader reader(writer.bytes);
  loaded->Load(reader);
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_GE(loaded->CodedBytes(), stream->CodedBytes());  // the fast stream stores its committed room
  ExpectRows(*loaded, rows);
}

TEST_P(StreamTest, ThirtyTwoBitBlocksRoundTrip) {
  auto stream = MakeStream(GetParam());
  std::vector<int32_t> row(777), reference(777);
  for (int h = 0; h < 777; ++h) {
    // Values reach 776 x 100003 = 77,602,328, far beyond 16 bits. The reference differs by at most
    // 1, and is -1 at h = 3, so negative values are covered too.
    row[h] = h % 3 == 0 ? 0 : h * 100003;
    reference[h] = row[h] - h % 2;
  }
  stream->BeginWrite();
  ASSERT_EQ(stream->WriteBlock32(row.data(), reference.data(), 777), 4 * 777);
  ASSERT_EQ(stream->WriteBlock32(reference.data(), nullptr, 777), 4 * 777);
  ASSERT_TRUE(stream->EndWrite());
  stream->BeginRead();
  std::vector<int32_t> out(777), out_reference(777);
  // The first block was coded against a row that is only stored second, so the original reference
  // has to be supplied here.
  ASSERT_GE(stream->ReadBlock32(out.data(), reference.data(), 777), 0);
  ASSERT_GE(stream->ReadBlock32(out_reference.data(), nullptr, 777), 0);
  EXPECT_EQ(out, row);
  EXPECT_EQ(out_reference, reference);
  EXPECT_GE(stream->EndRead(), 0);
}

// Past the reserve limit a write pass fails without ending the process; the stream is damaged
// (reads fail) until a write pass succeeds.
TEST_P(StreamTest, TheReserveLimitFailsThePass) {
  // The rows hold 40 x 1326 x 2 = 106,080 bytes of random values, which cannot be coded into 4096
  // bytes.
  auto stream = MakeStream(GetParam(), 4096);
  std::mt19937 rng(3);
  std::vector<U16s> rows(40, U16s(1326));
  for (auto& row : rows)
    for (auto& v : row) v = static_cast<uint16_t>(rng());
  stream->BeginWrite();
  int64_t result = 0;
  // Keeps the lowest result and goes on writing after a failure, because later blocks in a failed
  // pass must be harmless too.
  for (const U16s& row : rows) result = std::min(result, stream->WriteBlock16(row.data(), nullptr, 1326));
  const bool ended = stream->EndWrite();
  EXPECT_FALSE(ended && result >= 0);
  // A stream may notice the shortage in a block or only when its buffers are flushed, so EndWrite
  // is the one result that must report it in either case.
  EXPECT_FALSE(ended);
  // A damaged stream still claims to have data, so HasData alone does not show that it can be
  // read. Reads return negative values and Save throws.
  EXPECT_TRUE(stream->HasData());
  stream->BeginRead();
  U16s out(1326);
  EXPECT_LT(stream->ReadBlock16(out.data(), nullptr, 1326), 0);
  EXPECT_LT(stream->EndRead(), 0);
  MemoryWriter writer;
  EXPECT_THROW(stream->Save(writer), IOException);

  // Raising the limit makes room but does not repair the stream. The complete write pass that
  // follows does.
  stream->EnsureReserveLimit(1 << 24);
  WriteRows(*stream, rows);
  ExpectRows(*stream, rows);
}

// The parameter picks the stream, 1 for fast and 2 for compressed, and also seeds the rows in the
// round-trip tests.
INSTANTIATE_TEST_SUITE_P(Levels, StreamTest, ::testing::Values(1, 2));

TEST(FastStorageStreamTest, EmptyBlocksCommitNothing) {
  FastStorageStream stream(16384);
  EXPECT_FALSE(stream.HasData());
  stream.BeginWrite();
  // A block of no values accepts null pointers and writes nothing, so the stream still counts as
  // empty after a successful pass.
  EXPECT_EQ(stream.WriteBlock16(nullptr, nullptr, 0), 0);
  EXPECT_TRUE(stream.EndWrite());
  EXPECT_EQ(stream.CodedBytes(), 0);
  EXPECT_FALSE(stream.HasData());
}

// 31 values above 255 take 4 chunks of up to 8 values, each a header and 2 bytes a value: 66
// bytes, 3 more than (n + 31) / 32 + 2n. All of them are committed and saved.
TEST(FastStorageStreamTest, CommitsTheCodesWorstCase) {
  const U16s row(31, 300);
  uint8_t code[128];
  ASSERT_EQ(EncodeFastU16(code, row.data(), 31) - code, 66);
  FastStorageStream stream(16384);
  WriteRows(stream, {row});
  EXPECT_GE(stream.CodedBytes(), 66);
  MemoryWriter writer;
  stream.Save(writer);
  FastStorageStream loaded(0);
  MemoryReader reader(writer.bytes);
  loaded.Load(reader);
  // Had fewer than 66 bytes been saved, the end of the row would be missing and this read would
  // fail.
  ExpectRows(loaded, {row});
}

TEST(FastStorageStreamTest, ReadsStopAtTheCommittedBytes) {
  FastStorageStream stream(1 << 20);
  const U16s row(100, 1000);
  WriteRows(stream, {row});
  stream.BeginRead();
  U16s out(100);
  ASSERT_GE(stream.ReadBlock16(out.data(), nullptr, 100), 0);
  // The stream may have reserved more room than it wrote. A read must end at the committed bytes
  // instead of decoding whatever lies behind them.
  EXPECT_LT(stream.ReadBlock16(out.data(), nullptr, 100), 0);  // nothing more was written
  EXPECT_LT(stream.EndRead(), 0);
}

TEST(CompressedStorageStreamTest, AnyWritePassLeavesTheCodecId) {
  CompressedStorageStream stream(4096);
  EXPECT_FALSE(stream.HasData());
  stream.BeginWrite();
  EXPECT_TRUE(stream.EndWrite());
  EXPECT_TRUE(stream.HasData());
  // The pass wrote no blocks, so the single byte in channel 0 is the codec id. An empty pass of
  // the fast stream, by contrast, leaves no data.
  EXPECT_EQ(stream.ChannelLength(0), 1);
}

// Stored forms that lie about their sizes or framing are refused.
TEST(StreamLoadTest, MalformedStoredFormsThrow) {
  CompressedStorageStream source(1 << 20);
  std::mt19937 rng(8);
  WriteRows(source, SolverLikeRows(rng, 5));
  MemoryWriter writer;
  source.Save(writer);
  const Bytes good = writer.bytes;
  // Little-endian fields of a stored form, read and written in place.
  struct Field32 {
    uint8_t* p;
    operator int32_t() const { int32_t v; std::memcpy(&v, p, 4); return v; }
    void operator=(int32_t v) { std::memcpy(p, &v, 4); }
    void operator+=(int32_t d) { *this = int32_t(*this) + d; }
  };
  struct Field64 {
    uint8_t* p;
    operator int64_t() const { int64_t v; std::memcpy(&v, p, 8); return v; }
    void operator=(int64_t v) { std::memcpy(p, &v, 8); }
    void operator+=(int64_t d) { *this = int64_t(*this) + d; }
  };
  auto i32_at = [](Bytes& b, size_t at) { return Field32{b.data() + at}; };
  auto i64_at = [](Bytes& b, size_t at) { return Field64{b.data() + at}; };
  // Offsets in the compressed form: 24 channel entries of 8 bytes, with the length in the second
  // half of an entry, then the reserve at 192, the size at 200 and the data at 208. The data opens
  // with the codec id, followed by a chunk header of two 32-bit sizes.
  const size_t reserve_at = 8 * 24, size_at = reserve_at + 8, data_at = size_at + 8;
  const int32_t channel1 = i32_at(const_cast<Bytes&>(good), 8 + 4);
  // Each case changes one field and leaves the rest valid, so the refusal comes from that field.
  // The lengths case adds just 1, and the reserve is set just 1 below the size, to test the exact
  // boundary.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> damage = {
      {"negative length", [&](Bytes& b) { i32_at(b, 4) = -1; }},
      {"lengths above the size", [&](Bytes& b) { i32_at(b, 8 + 4) += 1; }},
      {"size above the reserve", [&](Bytes& b) { i64_at(b, reserve_at) = i64_at(b, size_at) - 1; }},
      {"reserve above 2 GiB", [&](Bytes& b) { i64_at(b, reserve_at) = int64_t{1} << 33; }},
      {"unknown codec", [&](Bytes& b) { b[data_at] = 9; }},
      {"chunk of 65537 bytes", [&](Bytes& b) { i32_at(b, data_at + 1) = 65537; }},
      {"chunk longer than its channel", [&](Bytes& b) { i32_at(b, data_at + 1 + 4) = 60000; }},
      {"truncated bytes", [&](Bytes& b) { b.resize(b.size() - 1); }},
  };
  ASSERT_GT(channel1, 0);
  for (const auto& [what, change] : damage) {
    // Every case starts from a new copy of the valid bytes, so damage does not build up from case
    // to case.
    Bytes bytes = good;
    change(bytes);
    CompressedStorageStream stream(0);
    MemoryReader reader(bytes);
    EXPECT_THROW(stream.Load(reader), IOException) << what;
  }

  FastStorageStream fast(1 << 20);
  WriteRows(fast, SolverLikeRows(rng, 3));
  MemoryWriter fast_writer;
  fast.Save(fast_writer);
  // The fast form has a shorter header: the committed count at 0 as 32 bits, the reserve at 4 and
  // the size at 12 as 64 bits, then the data at 20.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> fast_damage = {
      {"negative committed", [&](Bytes& b) { i32_at(b, 0) = -5; }},
      {"size other than committed", [&](Bytes& b) { i64_at(b, 12) += 1; }},
      {"size above the reserve", [&](Bytes& b) { i64_at(b, 4) = 10; }},
      {"truncated bytes", [&](Bytes& b) { b.resize(b.size() - 1); }},
  };
  for (const auto& [what, change] : fast_damage) {
    Bytes bytes = fast_writer.bytes;
    change(bytes);
    FastStorageStream stream(0);
    MemoryReader reader(bytes);
    EXPECT_THROW(stream.Load(reader), IOException) << what;
  }
}

// Flipped bits in a loaded stream's chunk payloads: reads fail or give other values, never an
// access outside a buffer (the sanitizer build checks).
TEST(StreamLoadTest, DamagedPayloadsStayInBounds) {
  std::mt19937 rng(12);
  const std::vector<U16s> rows = SolverLikeRows(rng, 40);
  for (int level : {1, 2}) {
    auto source = MakeStream(level);
    WriteRows(*source, rows);
    MemoryWriter writer;
    source->Save(writer);
    // Flips start behind the header, whose fields the previous test covers, at byte 20 for the
    // fast stream and 208 for the compressed one.
    const size_t data_at = level == 1 ? 20 : 8 * 24 + 16;
    for (int trial = 0; trial < 60; ++trial) {
      Bytes bytes = writer.bytes;
      bytes[data_at + rng() % (bytes.size() - data_at)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      auto stream = MakeStream(level, 0);
      MemoryReader reader(bytes);
      try {
        stream->Load(reader);
      } catch (const IOException&) {
        // Load may refuse the damage itself, for example when the flip hits a chunk header. That
        // is a valid outcome, and the trial ends there.
        continue;
      }
      stream->BeginRead();
      std::vector<U16s> read;
      for (size_t k = 0; k < rows.size(); ++k) {
        read.emplace_back(rows[k].size());
        // References come from rows already decoded and possibly wrong, but their lengths match
        // the originals, so the choice is the same as when writing.
        const uint16_t* reference = ReferenceOf(read, k);
        // Once a block fails, the rows after it have nothing to build on, so the pass stops there
        // and EndRead still closes it. Its result is ignored, as either outcome is allowed.
        if (stream->ReadBlock16(read[k].data(), reference, static_cast<int32_t>(rows[k].size())) < 0) break;
      }
      stream->EndRead();
    }
  }
}

TEST(GrowableBufferTest, GrowsInStepsWithinTheLimit) {
  // The mask 0xFFF rounds allocations up to multiples of 4096, so 1 byte takes 4096 and 5000 take
  // 8192. The second argument caps the requested size at 10000.
  GrowableBuffer buffer(0xFFF, 10000);
  EXPECT_TRUE(buffer.Resize(1));
  EXPECT_EQ(buffer.allocated, 4096);
  EXPECT_TRUE(buffer.Resize(5000));
  EXPECT_EQ(buffer.allocated, 8192);
  EXPECT_TRUE(buffer.Resize(10));  // never shrinks
  EXPECT_EQ(buffer.allocated, 8192);
  EXPECT_FALSE(buffer.Resize(10001));
  // A refused request leaves the buffer as it was, so the size is still the 10 of the last
  // successful call.
  EXPECT_EQ(buffer.size, 10);
  EXPECT_FALSE(buffer.Resize(-1));
}

}  // namespace
}  // namespace skarvel::storage
