#include "storage/io/payload_compression.h"

#include <zstd.h>

#include <memory>

namespace skarvel::storage {

namespace {

constexpr int kCompressionLevel = 3;

struct ContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Contexts and the compressor's output buffer are kept from call to call, one set
// per thread, so callers on different threads never share them.
struct Workspace {
  std::unique_ptr<ZSTD_CCtx, ContextFree> compressor;
  std::unique_ptr<ZSTD_DCtx, ContextFree> decompressor;
  std::vector<uint8_t> scratch;  // grows to the bound of the largest input so far
};

Workspace& ThreadWorkspace() {
  thread_local Workspace workspace;
  return workspace;
}

void CheckResult(size_t result, const char* what) {
  if (ZSTD_isError(result)) throw PayloadError(std::string(what) + ": " + ZSTD_getErrorName(result));
}

}  // namespace

std::vector<uint8_t> CompressBytes(const std::vector<uint8_t>& input) {
  Workspace& w = ThreadWorkspace();
  if (!w.compressor) w.compressor.reset(ZSTD_createCCtx());
  if (!w.compressor) throw std::bad_alloc();
  const size_t bound = ZSTD_compressBound(input.size());
  if (w.scratch.size() < bound) w.scratch.resize(bound);
  const size_t size =
      ZSTD_compressCCtx(w.compressor.get(), w.scratch.data(), bound, input.data(), input.size(), kCompressionLevel);
  CheckResult(size, "compress");
  return std::vector<uint8_t>(w.scratch.begin(), w.scratch.begin() + static_cast<ptrdiff_t>(size));
}

std::vector<uint8_t> DecompressBytes(const std::vector<uint8_t>& input, uint64_t max_content_bytes) {
  const unsigned long long size = ZSTD_getFrameContentSize(input.data(), input.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) throw PayloadError("payload is no zstd frame");
  if (size == ZSTD_CONTENTSIZE_UNKNOWN) throw PayloadError("payload without content size");
  if (size > max_content_bytes) throw PayloadError("payload too large");
  Workspace& w = ThreadWorkspace();
  if (!w.decompressor) w.decompressor.reset(ZSTD_createDCtx());
  if (!w.decompressor) throw std::bad_alloc();
  std::vector<uint8_t> output(static_cast<size_t>(size));
  const size_t written = ZSTD_decompressDCtx(w.decompressor.get(), output.data(), output.size(), input.data(), input.size());
  CheckResult(written, "decompress");
  // A frame that holds less than it announces, or more frames after it, is damaged.
  if (written != output.size()) throw PayloadError("payload shorter than announced");
  return output;
}

}  // namespace skarvel::storage
