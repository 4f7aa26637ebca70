// Encode, then decode: rows of arbitrary values coded by one codec (chosen by the
// input) come back exactly, and so do they through both storage streams, saved and
// loaded. A difference is a crash.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/codec/block_codec.h"
#include "storage/codec/range_coder.h"
#include "storage/compressed_storage_stream.h"
#include "storage/fast_storage_stream.h"
#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "tests/fuzz/codec_input.h"
#include "tests/fuzz/seed_writer.h"

using namespace skarvel;

namespace {

// The trap ends the process at the failed check in every build, where an assert would vanish under
// NDEBUG.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Row k's reference is row k-1 of the same object. Encoding therefore refers to the input rows,
// while decoding refers to rows already decoded, as a real reader would.
template <class T>
struct Rows {
  std::vector<std::vector<T>> rows;
  const T* ReferenceOf(const fuzz::BlockPlan& plan, size_t k) const {
    // HasReference rules out k = 0 and a previous row shorter than this one, so the index is valid
    // and the reference covers all n values.
    return plan.HasReference(k) ? rows[k - 1].data() : nullptr;
  }
};

// The plan's rows, filled from the rest of the input (then zeros).
template <class T>
Rows<T> MakeRows(const fuzz::BlockPlan& plan, fuzz::InputCursor& in) {
  Rows<T> rows;
  for (int32_t n : plan.counts) {
    std::vector<T>& row = rows.rows.emplace_back(n);
    for (T& value : row) {
      uint8_t bytes[sizeof(T)];
      for (uint8_t& b : bytes) b = in.Byte();
      // Copying raw bytes lets every bit pattern occur, negative values included, in the machine's
      // own byte order.
      std::memcpy(&value, bytes, sizeof(T));
    }
  }
  return rows;
}

// Codes all rows into in-memory channels, then decodes them in the same order from the same
// channels. T picks the block width, not plan.sixteen_bit.
template <class T>
void CodecRoundTrip(int codec, const fuzz::BlockPlan& plan, const Rows<T>& rows) {
  fuzz::Channels channels;
  uint64_t histogram[storage::kHistogramSize] = {};
  {
    std::unique_ptr<storage::CompressorInterface> encoder =
        storage::CreateCompressor(codec, nullptr, histogram, &fuzz::Channels::Write, &channels, nullptr);
    Require(encoder != nullptr);
    for (size_t k = 0; k < rows.rows.size(); ++k) {
      const int32_t n = plan.counts[k];
      int32_t result;
      // Only the branch for T is compiled; the other would pass pointers of the wrong type.
      if constexpr (sizeof(T) == 2)
        result = encoder->CompressBlock16(rows.rows[k].data(), rows.ReferenceOf(plan, k), n);
      else
        result = encoder->CompressBlock32(rows.rows[k].data(), rows.ReferenceOf(plan, k), n);
      Require(result == 0);
    }
    // Finish comes before any decoding, and the encoder is destroyed at the end of this scope,
    // while the channels live on.
    Require(encoder->Finish() == 0);
  }
  std::unique_ptr<storage::DecompressorInterface> decoder =
      storage::CreateDecompressor(&fuzz::Channels::Read, &channels);
  Require(decoder != nullptr);
  Rows<T> decoded;
  for (size_t k = 0; k < rows.rows.size(); ++k) {
    const int32_t n = plan.counts[k];
    std::vector<T>& row = decoded.rows.emplace_back(n);
    int32_t result;
    if constexpr (sizeof(T) == 2)
      result = decoder->DecompressBlock16(row.data(), decoded.ReferenceOf(plan, k), n);
    else
      result = decoder->DecompressBlock32(row.data(), decoded.ReferenceOf(plan, k), n);
    Require(result == 0 || result == 1);
    // Checked before the next block, which may use this row as its reference, so a difference
    // stops at the first wrong block.
    Require(row == rows.rows[k]);
  }
}

// Writes the rows to one stream, copies it to the other through Save and Load, then reads both
// back.
template <class T>
void StreamRoundTrip(storage::StorageStreamInterface& stream, storage::StorageStreamInterface& loaded,
                     const fuzz::BlockPlan& plan, const Rows<T>& rows) {
  stream.BeginWrite();
  for (size_t k = 0; k < rows.rows.size(); ++k) {
    const int32_t n = plan.counts[k];
    int64_t written;
    if constexpr (sizeof(T) == 2)
      written = stream.WriteBlock16(rows.rows[k].data(), rows.ReferenceOf(plan, k), n);
    else
      written = stream.WriteBlock32(rows.rows[k].data(), rows.ReferenceOf(plan, k), n);
    // The expected count is the uncompressed size: 30 values of int32_t must give 120, however
    // small their coded form.
    Require(written == int64_t{n} * int64_t{sizeof(T)});
  }
  Require(stream.EndWrite());
  storage::MemoryWriter writer;
  stream.Save(writer);
  storage::MemoryReader reader(writer.bytes);
  loaded.Load(reader);
  // Load must consume exactly what Save wrote; leftover bytes mean the two disagree on the layout.
  Require(reader.Remaining() == 0);
  // The source stream is read after its Save, so saving must leave it readable. Each pass starts
  // with empty decoded rows, so no reference comes from the other stream.
  for (storage::StorageStreamInterface* s : {&stream, &loaded}) {
    s->BeginRead();
    Rows<T> decoded;
    for (size_t k = 0; k < rows.rows.size(); ++k) {
      const int32_t n = plan.counts[k];
      std::vector<T>& row = decoded.rows.emplace_back(n);
      int32_t result;
      if constexpr (sizeof(T) == 2)
        result = s->ReadBlock16(row.data(), decoded.ReferenceOf(plan, k), n);
      else
        result = s->ReadBlock32(row.data(), decoded.ReferenceOf(plan, k), n);
      // The coded stream answers the value count, the fast one the bytes it consumed.
      Require(result >= 0);
      Require(row == rows.rows[k]);
    }
    Require(s->EndRead() >= 0);
  }
}

// A seed: the codec, the plan and the values.
template <class T>
std::vector<uint8_t> RoundTripSeed(int codec, const fuzz::BlockPlan& plan, uint32_t seed) {
  // The order here must match the reads in LLVMFuzzerTestOneInput: codec byte, plan, then values.
  std::vector<uint8_t> out{static_cast<uint8_t>(codec)};
  fuzz::WritePlan(plan, out);
  std::mt19937 random(seed);
  for (int32_t n : plan.counts)
    for (T value : fuzz::SolverLikeRow<T>(random, n)) {
      uint8_t bytes[sizeof(T)];
      std::memcpy(bytes, &value, sizeof(T));
      out.insert(out.end(), bytes, bytes + sizeof(T));
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::SeedDirectory() == nullptr) return 0;
  for (int codec = 0; codec < 3; ++codec) {
    const std::string name = "codec" + std::to_string(codec);
    // With counts 30, 30, 12, 64, blocks 1 and 2 have a reference (30 >= 30, 30 >= 12) and block 3
    // has none (12 < 64).
    fuzz::WriteSeed(name + "_32", RoundTripSeed<int32_t>(codec, {false, true, {30, 30, 12, 64}}, codec));
  }
  fuzz::WriteSeed("codec2_16", RoundTripSeed<uint16_t>(2, {true, true, {100, 90, 90, 3}}, 7));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputCursor in(data, size);
  const int codec = in.Byte() % 3;
  const fuzz::BlockPlan plan = fuzz::ReadPlan(in);
  // Only the FSE channel codec has 16-bit blocks.
  if (plan.sixteen_bit && codec == storage::kFseCodecId) {
    const Rows<uint16_t> rows = MakeRows<uint16_t>(plan, in);
    CodecRoundTrip(codec, plan, rows);
    storage::CompressedStorageStream stream(storage::kStreamByteLimit), loaded(0);
    StreamRoundTrip(stream, loaded, plan, rows);
    storage::FastStorageStream fast(storage::kStreamByteLimit), fast_loaded(0);
    StreamRoundTrip(fast, fast_loaded, plan, rows);
  } else {
    const Rows<int32_t> rows = MakeRows<int32_t>(plan, in);
    CodecRoundTrip(codec, plan, rows);
    if (codec == storage::kFseCodecId) {
      storage::CompressedStorageStream stream(storage::kStreamByteLimit), loaded(0);
      StreamRoundTrip(stream, loaded, plan, rows);
    } else if (codec == storage::kFastCodecId) {
      // The fast stream's 32-bit code keeps non-negative words (sums, counts) only.
      Rows<int32_t> sums = rows;
      for (std::vector<int32_t>& row : sums.rows)
        for (int32_t& value : row) value &= 0x7FFFFFFF;
      storage::FastStorageStream fast(storage::kStreamByteLimit), fast_loaded(0);
      StreamRoundTrip(fast, fast_loaded, plan, sums);
    }
  }
  return 0;
}
