/*
 * Keeps a thread-local stack of channel buffer sets, so a write pass can reuse the memory that
 * earlier passes grew.
 */
#include "storage/coder_workspace.h"

#include <cstdlib>
#include <vector>

#include "eval/fault_injection.h"

namespace skarvel::storage {
namespace {

// The free workspaces of a thread; freed when the thread ends.
struct FreeWorkspaces {
  std::vector<std::unique_ptr<CoderWorkspace>> list;
};

FreeWorkspaces& ThreadWorkspaces() {
  thread_local FreeWorkspaces workspaces;
  return workspaces;
}

}  // namespace

CoderWorkspace::~CoderWorkspace() {
  for (uint8_t* channel : channels) std::free(channel);
}

bool CoderWorkspace::Reserve(int channel, int64_t need) {
  if (need <= capacities[channel]) return true;
  const int64_t step = channel == 1 || channel == 17 ? 65536 : 16384;
  // Rounded up: 20000 bytes become 32768 in channel 0 and 65536 in channel 1.
  const int64_t rounded = (need + step - 1) / step * step;
  void* grown = eval::LargeAllocationFails() ? nullptr : std::realloc(channels[channel], static_cast<size_t>(rounded));
  // realloc leaves the old block valid on failure, so channels and capacities stay as they were.
  if (grown == nullptr) return false;
  channels[channel] = static_cast<uint8_t*>(grown);
  capacities[channel] = rounded;
  return true;
}

std::unique_ptr<CoderWorkspace> TakeWorkspace() {
  auto& list = ThreadWorkspaces().list;
  if (list.empty()) return std::make_unique<CoderWorkspace>();
  std::unique_ptr<CoderWorkspace> workspace = std::move(list.back());
  list.pop_back();
  return workspace;
}

// The workspace joins the list of the thread that calls this, keeping its contents and capacities;
// null is ignored.
void ReturnWorkspace(std::unique_ptr<CoderWorkspace> workspace) {
  if (workspace) ThreadWorkspaces().list.push_back(std::move(workspace));
}

}  // namespace skarvel::storage
