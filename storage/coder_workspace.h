// The channel buffers a compressed storage stream fills during a write pass: 24 growable byte
// buffers, reused from pass to pass. Each thread keeps its own free workspaces for its life.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/codec/block_codec.h"

namespace skarvel::storage {

struct CoderWorkspace {
  CoderWorkspace() = default;
  ~CoderWorkspace();
  CoderWorkspace(const CoderWorkspace&) = delete;
  CoderWorkspace& operator=(const CoderWorkspace&) = delete;

  // Room for `need` bytes in channel k, grown in 64 KiB steps (channels 1 and 17) or 16 KiB
  // steps; false when the allocation fails.
  bool Reserve(int channel, int64_t need);

  uint8_t* channels[kChannelCount] = {};
  int64_t capacities[kChannelCount] = {};
};

// A free workspace of the calling thread (a new one when it has none).
std::unique_ptr<CoderWorkspace> TakeWorkspace();
// Back to the calling thread's free workspaces.
void ReturnWorkspace(std::unique_ptr<CoderWorkspace> workspace);

}  // namespace skarvel::storage
