// A storage stream's stored form from arbitrary bytes: Load takes it or throws
// IOException, and a loaded stream then answers a read pass of the plan's blocks
// with values or error codes.
//
// Input: u8 selector (bit 0: the fast stream of level 1, else the coded stream of
// level 2), the block plan of codec_input.h, the stored form.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/compressed_storage_stream.h"
#include "storage/fast_storage_stream.h"
#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "tests/fuzz/codec_input.h"
#include "tests/fuzz/seed_writer.h"

using namespace skarvel;

namespace {

// A stream written with solver-like rows, saved, behind the selector and the plan.
std::vector<uint8_t> StoredSeed(bool fast, const fuzz::BlockPlan& plan, uint32_t seed) {
  std::unique_ptr<storage::StorageStreamInterface> stream;
  if (fast)
    stream = std::make_unique<storage::FastStorageStream>(1 << 24);
  else
    stream = std::make_unique<storage::CompressedStorageStream>(1 << 24);
  std::mt19937 random(seed);
  stream->BeginWrite();
  std::vector<int32_t> previous32;
  std::vector<uint16_t> previous16;
  for (size_t k = 0; k < plan.counts.size(); ++k) {
    const int32_t n = plan.counts[k];
    if (plan.sixteen_bit) {
      std::vector<uint16_t> row = fuzz::SolverLikeRow<uint16_t>(random, n);
      stream->WriteBlock16(row.data(), plan.HasReference(k) ? previous16.data() : nullptr, n);
      previous16 = row;
    } else {
      std::vector<int32_t> row = fuzz::SolverLikeRow<int32_t>(random, n);
      stream->WriteBlock32(row.data(), plan.HasReference(k) ? previous32.data() : nullptr, n);
      previous32 = row;
    }
  }
  stream->EndWrite();
  storage::MemoryWriter writer;
  stream->Save(writer);
  std::vector<uint8_t> out{static_cast<uint8_t>(fast ? 1 : 0)};
  fuzz::WritePlan(plan, out);
  out.insert(out.end(), writer.bytes.begin(), writer.bytes.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::SeedDirectory() == nullptr) return 0;
  for (bool fast : {false, true}) {
    const std::string name = fast ? "fast" : "coded";
    fuzz::WriteSeed(name + "_16", StoredSeed(fast, {true, true, {120, 100, 100, 1326, 5}}, 11));
    fuzz::WriteSeed(name + "_32", StoredSeed(fast, {false, false, {64, 3, 700}}, 12));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputCursor in(data, size);
  const bool fast = in.Byte() & 1;
  const fuzz::BlockPlan plan = fuzz::ReadPlan(in);
  const std::vector<uint8_t> stored(in.Rest(), in.Rest() + in.RestSize());

  std::unique_ptr<storage::StorageStreamInterface> stream;
  if (fast)
    stream = std::make_unique<storage::FastStorageStream>(0);
  else
    stream = std::make_unique<storage::CompressedStorageStream>(0);
  storage::MemoryReader reader(stored);
  try {
    stream->Load(reader);
  } catch (const storage::IOException&) {
    return 0;
  }
  stream->BeginRead();
  std::vector<int32_t> previous32, block32;
  std::vector<uint16_t> previous16, block16;
  for (size_t k = 0; k < plan.counts.size(); ++k) {
    const int32_t n = plan.counts[k];
    int32_t result;
    if (plan.sixteen_bit) {
      block16.assign(n, 0);
      result = stream->ReadBlock16(block16.data(), plan.HasReference(k) ? previous16.data() : nullptr, n);
      previous16.swap(block16);
    } else {
      block32.assign(n, 0);
      result = stream->ReadBlock32(block32.data(), plan.HasReference(k) ? previous32.data() : nullptr, n);
      previous32.swap(block32);
    }
    if (result < 0) break;
    if (result > 4 * n + 16 && fast) __builtin_trap();  // the fast stream counts bytes consumed
    if (!fast && result != n) __builtin_trap();
  }
  stream->EndRead();
  return 0;
}
