// One block codec's decoder on arbitrary channels: the codec named by
// SKARVEL_FUZZ_CODEC_ID (0 range coder, 1 fast codec, 2 FSE channel codec) decodes the
// plan's blocks until one fails. Every outcome is an error code or values; the
// sanitizers catch any access outside a buffer.
#include <cstdint>
#include <vector>

#include "storage/codec/block_codec.h"
#include "tests/fuzz/codec_input.h"
#include "tests/fuzz/seed_writer.h"

using namespace skarvel;

namespace {

// Blocks of solver-like rows as this codec codes them.
std::vector<uint8_t> EncodedSeed(const fuzz::BlockPlan& plan, uint32_t seed) {
  fuzz::Channels channels;
  std::mt19937 random(seed);
  {
    std::unique_ptr<storage::CompressorInterface> encoder = storage::CreateCompressor(
        SKARVEL_FUZZ_CODEC_ID, nullptr, nullptr, &fuzz::Channels::Write, &channels, nullptr);
    std::vector<int32_t> previous32;
    std::vector<uint16_t> previous16;
    for (size_t k = 0; k < plan.counts.size(); ++k) {
      const int32_t n = plan.counts[k];
      if (plan.sixteen_bit) {
        std::vector<uint16_t> row = fuzz::SolverLikeRow<uint16_t>(random, n);
        encoder->CompressBlock16(row.data(), plan.HasReference(k) ? previous16.data() : nullptr, n);
        previous16 = row;
      } else {
        std::vector<int32_t> row = fuzz::SolverLikeRow<int32_t>(random, n);
        encoder->CompressBlock32(row.data(), plan.HasReference(k) ? previous32.data() : nullptr, n);
        previous32 = row;
      }
    }
    encoder->Finish();
  }
  channels.bytes[0].erase(channels.bytes[0].begin());  // the id, which the target puts back
  std::vector<uint8_t> out;
  fuzz::WritePlan(plan, out);
  fuzz::WriteChannels(channels, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::SeedDirectory() == nullptr) return 0;
  // The range and fast codecs decode 32-bit blocks only.
  const bool sixteen = SKARVEL_FUZZ_CODEC_ID == storage::kFseCodecId;
  fuzz::WriteSeed("one_row", EncodedSeed({false, false, {40}}, 1));
  fuzz::WriteSeed("rows_with_references", EncodedSeed({sixteen, true, {200, 150, 150, 1326, 7}}, 2));
  fuzz::WriteSeed("empty_and_full", EncodedSeed({sixteen, false, {0, 1326, 1}}, 3));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputCursor in(data, size);
  const fuzz::BlockPlan plan = fuzz::ReadPlan(in);
  fuzz::Channels channels = fuzz::ReadChannels(in);
  channels.bytes[0].insert(channels.bytes[0].begin(), static_cast<uint8_t>(SKARVEL_FUZZ_CODEC_ID));

  std::unique_ptr<storage::DecompressorInterface> decoder = storage::CreateDecompressor(&fuzz::Channels::Read, &channels);
  if (!decoder) return 0;
  std::vector<int32_t> previous32, block32;
  std::vector<uint16_t> previous16, block16;
  for (size_t k = 0; k < plan.counts.size(); ++k) {
    const int32_t n = plan.counts[k];
    int32_t result;
    if (plan.sixteen_bit) {
      block16.assign(n, 0);
      result = decoder->DecompressBlock16(block16.data(), plan.HasReference(k) ? previous16.data() : nullptr, n);
      previous16.swap(block16);
    } else {
      block32.assign(n, 0);
      result = decoder->DecompressBlock32(block32.data(), plan.HasReference(k) ? previous32.data() : nullptr, n);
      previous32.swap(block32);
    }
    if (result < 0) break;
    if (result > 1) __builtin_trap();  // the predictor flag is 0 or 1
  }
  return 0;
}
